#!/usr/bin/env bash
# Times ffmpeg's sofalizer filter (one thread, the MIT KEMAR SOFA set of libmysofa) on one 60 s
# 5.1 48 kHz WAV (wall time, best of 3) and prints its real-time factor next to the binaural
# synthesis renderer's (type 27, two-channel transport, 1024-sample frames) and the camera's
# microphone binaural synthesis (type 28, eight microphones, 512-sample frames) from bench_synthesis.
# Both factors are processing time over audio time: below 1 is faster than real time, smaller is
# faster.
# usage: bench/binaural_vs_sofalizer.sh [path/to/bench_synthesis]
#        (default: build/release/bench/synthesis/bench_synthesis)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BENCH="${1:-$ROOT/build/release/bench/synthesis/bench_synthesis}"
SOFA="${SOFA:-/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa}"
[ -x "$BENCH" ] || { echo "bench_synthesis not found at $BENCH (run ./build.sh build)" >&2; exit 1; }
[ -r "$SOFA" ] || { echo "SOFA file $SOFA not found (Debian package libmysofa1)" >&2; exit 1; }
for tool in sox ffmpeg bc; do command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }; done
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
IN="$WORK/in51.wav"
# Pink noise on the six channels of a 5.1 layout, 60 s, 48 kHz, 16 bit.
sox -n -r 48000 -c 6 -b 16 "$IN" synth 60 pinknoise vol 0.1
best() {
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    t1=$(date +%s.%N)
    local t
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
FF=$(best ffmpeg -nostdin -y -threads 1 -i "$IN" -af "sofalizer=sofa=$SOFA" -c:a pcm_f32le "$WORK/ff.wav")
FF_RTF=$(echo "$FF / 60" | bc -l)
# The benchmark's rtf counter: time per frame / frame duration, from its JSON report.
VEK_RTF=$("$BENCH" --benchmark_filter='BM_SynthesisBinProcess/1024/2$' --benchmark_format=json 2>/dev/null |
  grep '"rtf"' | head -n 1 | sed 's/.*"rtf": *\([-0-9.eE+]*\).*/\1/')
[ -n "$VEK_RTF" ] || { echo "bench_synthesis reported no rtf" >&2; exit 1; }
VEK_RTF=$(printf '%.6f' "$VEK_RTF")
printf 'ffmpeg sofalizer (5.1, 60 s):      %.3f s, real-time factor %.4f\n' "$FF" "$FF_RTF"
printf 'binaural synthesis (type 27, 1024): real-time factor %.4f\n' "$VEK_RTF"
printf 'type 27 / sofalizer: %.2f (below 1: type 27 is faster)\n' "$(echo "$VEK_RTF / $FF_RTF" | bc -l)"
# The binaural synthesis of the camera's eight microphones (type 28, 512-sample frames), reported
# beside the others.
VEK28_RTF=$("$BENCH" --benchmark_filter='BM_SynthesisBinVekProcess/512/8$' --benchmark_format=json 2>/dev/null |
  grep '"rtf"' | head -n 1 | sed 's/.*"rtf": *\([-0-9.eE+]*\).*/\1/')
[ -n "$VEK28_RTF" ] || { echo "bench_synthesis reported no rtf for type 28" >&2; exit 1; }
VEK28_RTF=$(printf '%.6f' "$VEK28_RTF")
printf 'camera binaural synthesis (type 28, 8 microphones, 512): real-time factor %.4f\n' "$VEK28_RTF"
printf 'type 28 / sofalizer: %.2f (below 1: type 28 is faster)\n' "$(echo "$VEK28_RTF / $FF_RTF" | bc -l)"
