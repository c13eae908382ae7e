#!/usr/bin/env bash
# Times our binaural renderers against ffmpeg's sofalizer filter (one thread, the MIT KEMAR SOFA set
# of libmysofa) on one 60 s 5.1 48 kHz WAV of pink noise.
#
# Rows, each a ratio to sofalizer (below 1: ours is faster):
# - type 27, the binaural synthesis renderer (two-channel transport, 1024-sample frames), type 28,
#   the camera's microphone binaural synthesis (eight microphones, 512-sample frames), both from
#   bench_synthesis; type 6, the virtual-loudspeaker renderer of loudspeaker input (5.1, 512-sample
#   frames), from bench_loudspeaker; type 5, the HRTF renderer with reverb of loudspeaker input
#   (5.1, 512-sample frames), from bench_lsbin. Each is the benchmark's real-time factor (CPU time
#   per frame / frame duration) against sofalizer's CPU time (user + system) over the audio's 60 s,
#   writing a float WAV.
# - file to file: `vekdemo ls-render in.wav out.wav --to virtual-binaural` (type 6) against
#   sofalizer's frequency-domain mode writing raw float, and `--to binaural` (type 5) against the
#   same mode writing a float WAV: wall times, and for type 6 also CPU times, which move less on a
#   loaded machine.
#
# Every row runs PAIRS pairs (default 5): one run of ours and one of sofalizer's, back to back, the
# order swapped from pair to pair, so that both sides see the same load. Each pair gives one ratio;
# the row reports the medians of both sides' figures and of the ratios, and the ratios' range.
# CPU=N pins every run to core N with taskset. VEK_NO_AVX512=1 makes our renderers run their
# eight-lane kernels on a CPU with AVX-512, as CPUs without it do. ONLY=text runs only the rows
# whose names contain it (grep pattern).
#
# usage: bench/binaural_vs_sofalizer.sh [path/to/bench_synthesis]
#        (default: build/release/bench/synthesis/bench_synthesis)
#        LS_BENCH, LSBIN_BENCH and VEKDEMO override build/release/bench/rendering/bench_loudspeaker,
#        build/release/bench/rendering/bench_lsbin and build/release/examples/vekdemo/vekdemo
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BENCH="${1:-$ROOT/build/release/bench/synthesis/bench_synthesis}"
LS_BENCH="${LS_BENCH:-$ROOT/build/release/bench/rendering/bench_loudspeaker}"
LSBIN_BENCH="${LSBIN_BENCH:-$ROOT/build/release/bench/rendering/bench_lsbin}"
VEKDEMO="${VEKDEMO:-$ROOT/build/release/examples/vekdemo/vekdemo}"
SOFA="${SOFA:-/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa}"
PAIRS="${PAIRS:-5}"
for tool in "$BENCH" "$LS_BENCH" "$LSBIN_BENCH" "$VEKDEMO"; do
  [ -x "$tool" ] || { echo "$tool not found (run ./build.sh build)" >&2; exit 1; }
done
[ -r "$SOFA" ] || { echo "SOFA file $SOFA not found (Debian package libmysofa1)" >&2; exit 1; }
for tool in sox ffmpeg bc; do command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }; done
case "$PAIRS" in '' | *[!0-9]* | 0) echo "PAIRS must be a positive count" >&2; exit 1 ;; esac
PIN=()
if [ -n "${CPU:-}" ]; then PIN=(taskset -c "$CPU"); fi
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
IN="$WORK/in51.wav"
# Pink noise on the six channels of a 5.1 layout, 60 s, 48 kHz, 16 bit.
sox -n -r 48000 -c 6 -b 16 "$IN" synth 60 pinknoise vol 0.1

# Wall and CPU time (user + system) of one run, in seconds: "wall cpu".
times_of() {
  local out
  out=$( { TIMEFORMAT='%R %U %S'; time ${PIN[@]+"${PIN[@]}"} "$@" >/dev/null 2>&1; } 2>&1 ) ||
    { echo "failed: $*" >&2; exit 1; }
  echo "$out" | awk '{ printf "%.6f %.6f\n", $1, $2 + $3 }'
}
wall() { times_of "$@" | cut -d' ' -f1; }
cpu() { times_of "$@" | cut -d' ' -f2; }
# The rtf counter of one benchmark run: the benchmark binary, then its exact name.
bench_rtf() {
  local rtf
  rtf=$(${PIN[@]+"${PIN[@]}"} "$1" --benchmark_filter="$2\$" --benchmark_format=json 2>/dev/null |
    grep '"rtf"' | head -n 1 | sed 's/.*"rtf": *\([-0-9.eE+]*\).*/\1/')
  [ -n "$rtf" ] || { echo "$1 reported no rtf for $2" >&2; exit 1; }
  printf '%.6f\n' "$rtf"
}
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
    else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Sofalizer's sides: real-time factor writing a float WAV, from its CPU time, as the benchmarks'
# counter is; wall times of the frequency-domain mode.
ff_rtf() {
  local t
  t=$(cpu ffmpeg -nostdin -y -threads 1 -i "$IN" -af "sofalizer=sofa=$SOFA" -c:a pcm_f32le "$WORK/ff.wav")
  echo "$t / 60" | bc -l
}
FF_FREQ_RAW=(ffmpeg -nostdin -y -threads 1 -filter_threads 1 -i "$IN" -af "sofalizer=sofa=$SOFA:type=freq"
  -f f32le "$WORK/ff.f32")
ff_freq_raw() { wall "${FF_FREQ_RAW[@]}"; }
ff_freq_raw_cpu() { cpu "${FF_FREQ_RAW[@]}"; }
ff_freq_wav() {
  wall ffmpeg -nostdin -y -threads 1 -i "$IN" -af "sofalizer=sofa=$SOFA:type=freq" -c:a pcm_f32le "$WORK/ffq.wav"
}
# Our sides.
type27() { bench_rtf "$BENCH" 'BM_SynthesisBinProcess/1024/2'; }
type28() { bench_rtf "$BENCH" 'BM_SynthesisBinVekProcess/512/8'; }
type6() { bench_rtf "$LS_BENCH" 'BM_LsBinVek_6To2'; }
type5() { bench_rtf "$LSBIN_BENCH" 'BM_LsBinProcessor51'; }
VD_VIRTUAL=("$VEKDEMO" ls-render "$IN" "$WORK/vek6.wav" --to virtual-binaural)
vd_virtual() { wall "${VD_VIRTUAL[@]}"; }
vd_virtual_cpu() { cpu "${VD_VIRTUAL[@]}"; }
vd_binaural() { wall "$VEKDEMO" ls-render "$IN" "$WORK/vek5.wav" --to binaural; }

# Rows of the closing table.
ROWS=()
# pairs NAME OURS THEIRS: PAIRS alternating pairs of the two functions; prints the row's medians.
pairs() {
  local name="$1" ours_fn="$2" theirs_fn="$3"
  if [ -n "${ONLY:-}" ] && ! grep -q -- "$ONLY" <<<"$name"; then return; fi
  local ours=() theirs=() ratios=() i o t
  for ((i = 0; i < PAIRS; ++i)); do
    if ((i % 2 == 0)); then
      o=$("$ours_fn")
      t=$("$theirs_fn")
    else
      t=$("$theirs_fn")
      o=$("$ours_fn")
    fi
    ours+=("$o")
    theirs+=("$t")
    ratios+=("$(echo "$o / $t" | bc -l)")
  done
  local mo mt mr lo hi
  mo=$(median "${ours[@]}")
  mt=$(median "${theirs[@]}")
  mr=$(median "${ratios[@]}")
  lo=$(printf '%s\n' "${ratios[@]}" | sort -g | head -n 1)
  hi=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -n 1)
  printf '%-58s ours %8.4f  sofalizer %8.4f  ratio %.2f (%.2f-%.2f)\n' "$name" "$mo" "$mt" "$mr" "$lo" "$hi"
  ROWS+=("$(printf '%-58s %8.2f %12s' "$name" "$mr" "$(printf '%.2f-%.2f' "$lo" "$hi")")")
}

echo "medians of $PAIRS alternating pairs${CPU:+, pinned to core $CPU}${VEK_NO_AVX512:+, VEK_NO_AVX512=$VEK_NO_AVX512}"
echo "real-time factors (rtf) and wall times (s) of 60 s of 5.1:"
pairs "type 27 (1024) rtf / sofalizer rtf" type27 ff_rtf
pairs "type 28 (8 mics, 512) rtf / sofalizer rtf" type28 ff_rtf
pairs "type 6 (5.1, 512) rtf / sofalizer rtf" type6 ff_rtf
pairs "vekdemo --to virtual-binaural / sofalizer type=freq, s" vd_virtual ff_freq_raw
pairs "the same, CPU s" vd_virtual_cpu ff_freq_raw_cpu
pairs "type 5 (5.1, 512) rtf / sofalizer rtf" type5 ff_rtf
pairs "vekdemo --to binaural / sofalizer type=freq float WAV, s" vd_binaural ff_freq_wav

# The ratios in one table: below 1, ours is faster.
echo
printf '%-58s %8s %12s\n' "ratio to sofalizer (below 1: ours is faster)" "median" "range"
printf '%s\n' "${ROWS[@]}"
