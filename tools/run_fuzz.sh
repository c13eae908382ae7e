#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz, makes their seed corpora (ffmpeg frames,
# edits of the bundled tuning document and its action lists, metadata writer streams and
# control-parameter texts made now, plus the committed inputs of tests/fuzz/seeds/<target without
# _fuzz>) and runs each target
# for a bounded time. Any crash, sanitizer report or timeout fails the run; the input is left in
# build/fuzz/artifacts and
# belongs, once fixed, in that seed folder, which the normal suite replays.
#
#   tools/run_fuzz.sh            60 s per target
#   VEK_FUZZ_SECONDS=10 tools/run_fuzz.sh
#   VEK_FUZZ_JOBS=3 tools/run_fuzz.sh   build with 3 jobs (default: every core)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/fuzz"
JOBS="${VEK_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}"
SECONDS_PER_TARGET="${VEK_FUZZ_SECONDS:-60}"
# The ignore list exempts the system RapidJSON headers (see the list for why).
FLAGS="-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer \
-fsanitize-ignorelist=$ROOT/tests/fuzz/sanitizer_ignore.txt"

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$FLAGS" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVEK_FUZZ=ON -DVEK_SANITIZE=OFF -DVEK_BUILD_EXAMPLES=OFF -DVEK_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target kubc_fuzz kubc_fuzz_seeds aacdec_fuzz aacdec_fuzz_seeds \
  tuning_fuzz tuning_fuzz_seeds spacmeta_fuzz spacmeta_fuzz_seeds controltext_fuzz controltext_fuzz_seeds \
  aacmeta_fuzz aacmeta_fuzz_seeds actions_fuzz actions_fuzz_seeds spac_track_fuzz spac_track_fuzz_seeds capture_fuzz capture_fuzz_seeds \
  decoder_fuzz decoder_fuzz_seeds

# Seed streams: short ffmpeg encodings in mono, stereo and 5.1.
STREAMS="$BUILD/streams"
mkdir -p "$STREAMS"
make_stream() {  # name rate channels expressions [encoder options]
  local out="$STREAMS/$1.aac"
  [ -s "$out" ] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=exprs=$4:s=$2:d=0.5" -ac "$3" -c:a aac ${5:-} -f adts "$out.tmp" && mv -f "$out.tmp" "$out"
}
make_stream mono44 44100 1 "0.4*sin(2*PI*440*t)+0.1*random(0)"
make_stream stereo44 44100 2 "0.8*lt(mod(t\,0.2)\,0.004)*(random(0)*2-1)|0.3*sin(2*PI*660*t)" "-aac_is 1 -aac_pns 1"
make_stream surround48 48000 6 "0.3*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)|0.3*random(0)|0.2*sin(2*PI*50*t)|0.2*sin(2*PI*880*t)|0.2*sin(2*PI*990*t)" "-b:a 192k"

# Extra libFuzzer options of the next run_target call.
EXTRA_OPTIONS=()

run_target() {  # target seed-generator-args...
  local target="$1"
  shift
  local corpus="$BUILD/corpus/$target"
  rm -rf "$corpus"
  mkdir -p "$corpus" "$BUILD/artifacts"
  "$@" "$corpus"
  local seeds="$ROOT/tests/fuzz/seeds/${target%_fuzz}"
  if [ -d "$seeds" ]; then cp "$seeds/"* "$corpus/"; fi
  echo "run_fuzz.sh: $target for ${SECONDS_PER_TARGET}s on $(ls "$corpus" | wc -l) seeds"
  "$BUILD/tests/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$target-" ${EXTRA_OPTIONS[@]+"${EXTRA_OPTIONS[@]}"} \
    "$corpus" 2>"$BUILD/$target.log" || {
    tail -n 60 "$BUILD/$target.log"
    echo "run_fuzz.sh: $target found a fault (input in $BUILD/artifacts)" >&2
    return 1
  }
  grep -E "stat::number_of_executed_units|cov:" "$BUILD/$target.log" | tail -n 2
}

kubc_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/kubc_fuzz_seeds" "$1" "$STREAMS/mono44.aac" "$STREAMS/stereo44.aac" "$STREAMS/surround48.aac" >/dev/null
}
run_target kubc_fuzz kubc_seeds

aacdec_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/aacdec_fuzz_seeds" "$1" "$STREAMS/mono44.aac" "$STREAMS/stereo44.aac" "$STREAMS/surround48.aac" >/dev/null
}
run_target aacdec_fuzz aacdec_seeds

# Tuning documents: the bundled one and edits of it, inputs up to the bundled document's size (at
# least 64 kB), with the document's keys as dictionary.
TUNING_DOCUMENT="$ROOT/tests/data/tuning_fixture.json"
tuning_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/tuning_fuzz_seeds" "$1" "$TUNING_DOCUMENT" >/dev/null
}
TUNING_MAX_LEN="$(wc -c <"$TUNING_DOCUMENT")"
[ "$TUNING_MAX_LEN" -ge 65536 ] || TUNING_MAX_LEN=65536
EXTRA_OPTIONS=(-max_len="$TUNING_MAX_LEN" -dict="$ROOT/tests/fuzz/tuning.dict")
run_target tuning_fuzz tuning_seeds

# Spatial metadata: configurations, samples and groups made by the metadata writers.
spacmeta_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/spacmeta_fuzz_seeds" "$1" >/dev/null
}
EXTRA_OPTIONS=(-max_len=4096)
run_target spacmeta_fuzz spacmeta_seeds

# Control-parameter texts made by the writer.
controltext_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/controltext_fuzz_seeds" "$1" >/dev/null
}
EXTRA_OPTIONS=(-max_len=4096)
run_target controltext_fuzz controltext_seeds

# Metadata carriage in AAC: crafted raw frames and configurations.
aacmeta_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/aacmeta_fuzz_seeds" "$1" >/dev/null
}
EXTRA_OPTIONS=(-max_len=4096)
run_target aacmeta_fuzz aacmeta_seeds

# Tuning actions: the action lists of the bundled tuning document under each mode name.
actions_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/actions_fuzz_seeds" "$1" "$TUNING_DOCUMENT" >/dev/null
}
EXTRA_OPTIONS=(-max_len=1024)
run_target actions_fuzz actions_seeds

# Capture containers made by the capture writers.
capture_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/capture_fuzz_seeds" "$1" >/dev/null
}
EXTRA_OPTIONS=(-max_len=8192)
run_target capture_fuzz capture_seeds

# Spatial engine track: tracks made by the spatial-track maker.
spac_track_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/spac_track_fuzz_seeds" "$1" >/dev/null
}
EXTRA_OPTIONS=(-max_len=4096)
run_target spac_track_fuzz spac_track_seeds

# Multi-track decoder: a track of every kind, raw and over the AAC decoder adapter.
decoder_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/decoder_fuzz_seeds" "$1" >/dev/null
}
EXTRA_OPTIONS=(-max_len=8192)
run_target decoder_fuzz decoder_seeds
