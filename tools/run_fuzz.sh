#!/usr/bin/env bash
# Builds the libFuzzer targets, makes their seed corpora (ffmpeg frames, edits of the bundled tuning
# document and its action lists, metadata writer streams and control-parameter texts made now, plus
# the committed inputs of tests/fuzz/seeds/<target without _fuzz>) and runs the targets side by
# side, as many at once as there are cores, each for a bounded time with a log of its own. Any
# crash, sanitizer report or timeout fails the run and prints the command that reproduces it; the
# input is left in <build>/artifacts and belongs, once fixed, in that seed folder, which the normal
# suite replays.
#
#   tools/run_fuzz.sh                 60 s per target, in build/fuzz (configured here)
#   VEK_FUZZ_SECONDS=10 tools/run_fuzz.sh
#   VEK_FUZZ_BUILD=build/test tools/run_fuzz.sh   reuse a tree configured with -DVEK_FUZZ=ON (as
#                                     ./build.sh test does), so nothing is compiled twice
#   VEK_FUZZ_JOBS=3 tools/run_fuzz.sh build with 3 jobs and run 3 targets at once (default: every core)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VEK_FUZZ_BUILD:-$ROOT/build/fuzz}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
JOBS="${VEK_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}"
SECONDS_PER_TARGET="${VEK_FUZZ_SECONDS:-60}"

if ! grep -qs '^VEK_FUZZ:BOOL=ON' "$BUILD/CMakeCache.txt"; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
    -DVEK_FUZZ=ON -DVEK_SANITIZE=ON -DVEK_BUILD_TESTS=ON -DVEK_BUILD_EXAMPLES=OFF -DVEK_BUILD_BENCH=OFF >/dev/null
fi
TARGETS=(kubc_fuzz aacdec_fuzz tuning_fuzz spacmeta_fuzz controltext_fuzz aacmeta_fuzz actions_fuzz capture_fuzz
  spac_track_fuzz decoder_fuzz container_fuzz)
# Every target and its seed maker (tests/fuzz/CMakeLists.txt), as one goal.
cmake --build "$BUILD" -j "$JOBS" --target vek_fuzz_all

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

# run_target <target> <seed function> [libFuzzer options...]: makes the target's corpus and fuzzes it;
# its output goes to <build>/<target>.out, libFuzzer's to <build>/<target>.log.
run_target() {
  local target="$1" seeder="$2"
  shift 2
  local corpus="$BUILD/corpus/$target"
  rm -rf "$corpus"
  mkdir -p "$corpus" "$BUILD/artifacts"
  "$seeder" "$corpus"
  local seeds="$ROOT/tests/fuzz/seeds/${target%_fuzz}"
  if [ -d "$seeds" ]; then cp "$seeds/"* "$corpus/"; fi
  echo "run_fuzz.sh: $target for ${SECONDS_PER_TARGET}s on $(ls "$corpus" | wc -l) seeds"
  if ! "$BUILD/tests/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$target-" "$@" "$corpus" 2>"$BUILD/$target.log"; then
    tail -n 60 "$BUILD/$target.log"
    local found
    found="$(grep -o "Test unit written to [^ ]*" "$BUILD/$target.log" | tail -n 1 | sed 's/Test unit written to //')"
    echo "run_fuzz.sh: $target found a fault; reproduce with: $BUILD/tests/fuzz/$target ${found:-<input in $BUILD/artifacts>}"
    return 1
  fi
  grep -E "stat::number_of_executed_units|cov:" "$BUILD/$target.log" | tail -n 2
}

kubc_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/kubc_fuzz_seeds" "$1" "$STREAMS/mono44.aac" "$STREAMS/stereo44.aac" "$STREAMS/surround48.aac" >/dev/null
}

aacdec_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/aacdec_fuzz_seeds" "$1" "$STREAMS/mono44.aac" "$STREAMS/stereo44.aac" "$STREAMS/surround48.aac" >/dev/null
}

# Tuning documents: the bundled one and edits of it, inputs up to the bundled document's size (at
# least 64 kB), with the document's keys as dictionary.
TUNING_DOCUMENT="$ROOT/tests/data/tuning_fixture.json"
tuning_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/tuning_fuzz_seeds" "$1" "$TUNING_DOCUMENT" >/dev/null
}
TUNING_MAX_LEN="$(wc -c <"$TUNING_DOCUMENT")"
[ "$TUNING_MAX_LEN" -ge 65536 ] || TUNING_MAX_LEN=65536

# Spatial metadata: configurations, samples and groups made by the metadata writers.
spacmeta_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/spacmeta_fuzz_seeds" "$1" >/dev/null
}

# Control-parameter texts made by the writer.
controltext_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/controltext_fuzz_seeds" "$1" >/dev/null
}

# Metadata carriage in AAC: crafted raw frames and configurations.
aacmeta_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/aacmeta_fuzz_seeds" "$1" >/dev/null
}

# Tuning actions: the action lists of the bundled tuning document under each mode name.
actions_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/actions_fuzz_seeds" "$1" "$TUNING_DOCUMENT" >/dev/null
}

# Capture containers made by the capture writers.
capture_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/capture_fuzz_seeds" "$1" >/dev/null
}

# Spatial engine track: tracks made by the spatial-track maker, binaurally and to ambisonics.
spac_track_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/spac_track_fuzz_seeds" "$1" >/dev/null
}

# Multi-track decoder: a track of every kind, raw and over the AAC decoder adapter, each also to
# the cheapest output.
decoder_seeds() {  # corpus dir
  "$BUILD/tests/fuzz/decoder_fuzz_seeds" "$1" >/dev/null
}

# Containers as vekdemo decode reads them: the committed files of each kind alone (MP4 with its moov
# box first and last, fragmented MP4, Matroska, ADTS, MPEG-TS).
container_seeds() {  # corpus dir
  :
}

# The targets run side by side, JOBS at a time; each one's output is printed, in order, once all
# have finished.
start() {  # target seed-function [libFuzzer options...]
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  rm -f "$BUILD/$1.status"
  (
    status=0
    run_target "$@" >"$BUILD/$1.out" 2>&1 || status=$?
    echo "$status" >"$BUILD/$1.status"
  ) &
}
start kubc_fuzz kubc_seeds
start aacdec_fuzz aacdec_seeds
start tuning_fuzz tuning_seeds -max_len="$TUNING_MAX_LEN" -dict="$ROOT/tests/fuzz/tuning.dict"
start spacmeta_fuzz spacmeta_seeds -max_len=4096
start controltext_fuzz controltext_seeds -max_len=4096
start aacmeta_fuzz aacmeta_seeds -max_len=4096
start actions_fuzz actions_seeds -max_len=1024
start capture_fuzz capture_seeds -max_len=8192
# The engine track and multi-track decoder spend most of an input in the renderers, whose cost
# differs from input to input by an order of magnitude: libFuzzer gives the slow inputs less of
# its time.
start spac_track_fuzz spac_track_seeds -max_len=4096 -entropic_scale_per_exec_time=1
start decoder_fuzz decoder_seeds -max_len=8192 -entropic_scale_per_exec_time=1
# A container's input opens libavformat (about a millisecond): small files only.
start container_fuzz container_seeds -max_len=65536 -entropic_scale_per_exec_time=1

wait
failed=0
for t in "${TARGETS[@]}"; do
  cat "$BUILD/$t.out"
  if [ "$(cat "$BUILD/$t.status" 2>/dev/null)" != 0 ]; then failed=1; fi
done
if [ "$failed" -ne 0 ]; then
  echo "run_fuzz.sh: a target found a fault (see above)" >&2
  exit 1
fi
echo "run_fuzz.sh: ${#TARGETS[@]} targets, no finding"
