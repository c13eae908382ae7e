#!/usr/bin/env bash
# Times ffmpeg's sofalizer filter (one thread, the MIT KEMAR SOFA set of libmysofa) on one 60 s
# 5.1 48 kHz WAV (wall time, best of 3) and prints its real-time factor next to the binaural
# synthesis renderer's (type 27, two-channel transport, 1024-sample frames) and the camera's
# microphone binaural synthesis (type 28, eight microphones, 512-sample frames) from bench_synthesis.
# It also reports the virtual-loudspeaker renderer of loudspeaker input (type 6, 5.1 to binaural,
# 512-sample frames): the rtf of bench_loudspeaker at six inputs, and the wall time (best of 3) of
# `vekdemo ls-render in.wav out.wav --to virtual-binaural` on the same WAV against sofalizer's
# frequency-domain mode writing raw float, so that both sides read and write files.
# The HRTF renderer with reverb of loudspeaker input (type 5, 5.1 to binaural, 512-sample frames)
# is reported the same way: the rtf of bench_lsbin, and the wall time (best of 3) of
# `vekdemo ls-render in.wav out.wav --to binaural` against sofalizer's frequency-domain mode
# writing a float WAV.
# Both factors are processing time over audio time: below 1 is faster than real time, smaller is
# faster. The ratios to sofalizer are gathered in one table at the end.
# usage: bench/binaural_vs_sofalizer.sh [path/to/bench_synthesis]
#        (default: build/release/bench/synthesis/bench_synthesis)
#        LS_BENCH, LSBIN_BENCH and VEKDEMO override build/release/bench/rendering/bench_loudspeaker,
#        build/release/bench/rendering/bench_lsbin and build/release/examples/vekdemo/vekdemo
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
# Rows of the closing table: what is compared, ours, sofalizer's.
RATIO_NAMES=()
RATIO_OURS=()
RATIO_THEIRS=()
ratio() {
  RATIO_NAMES+=("$1")
  RATIO_OURS+=("$2")
  RATIO_THEIRS+=("$3")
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
ratio "type 27 (1024) rtf / sofalizer rtf" "$VEK_RTF" "$FF_RTF"
# The binaural synthesis of the camera's eight microphones (type 28, 512-sample frames), reported
# beside the others.
VEK28_RTF=$("$BENCH" --benchmark_filter='BM_SynthesisBinVekProcess/512/8$' --benchmark_format=json 2>/dev/null |
  grep '"rtf"' | head -n 1 | sed 's/.*"rtf": *\([-0-9.eE+]*\).*/\1/')
[ -n "$VEK28_RTF" ] || { echo "bench_synthesis reported no rtf for type 28" >&2; exit 1; }
VEK28_RTF=$(printf '%.6f' "$VEK28_RTF")
printf 'camera binaural synthesis (type 28, 8 microphones, 512): real-time factor %.4f\n' "$VEK28_RTF"
ratio "type 28 (8 mics, 512) rtf / sofalizer rtf" "$VEK28_RTF" "$FF_RTF"
# The virtual-loudspeaker renderer of loudspeaker input (type 6): six inputs (5.1) to binaural.
LS_BENCH="${LS_BENCH:-$ROOT/build/release/bench/rendering/bench_loudspeaker}"
VEKDEMO="${VEKDEMO:-$ROOT/build/release/examples/vekdemo/vekdemo}"
[ -x "$LS_BENCH" ] || { echo "bench_loudspeaker not found at $LS_BENCH (run ./build.sh build)" >&2; exit 1; }
[ -x "$VEKDEMO" ] || { echo "vekdemo not found at $VEKDEMO (run ./build.sh build)" >&2; exit 1; }
VEK6_RTF=$("$LS_BENCH" --benchmark_filter='BM_LsBinVek_6To2$' --benchmark_format=json 2>/dev/null |
  grep '"rtf"' | head -n 1 | sed 's/.*"rtf": *\([-0-9.eE+]*\).*/\1/')
[ -n "$VEK6_RTF" ] || { echo "bench_loudspeaker reported no rtf for type 6" >&2; exit 1; }
VEK6_RTF=$(printf '%.6f' "$VEK6_RTF")
printf 'virtual-loudspeaker binaural (type 6, 5.1, 512): real-time factor %.4f\n' "$VEK6_RTF"
ratio "type 6 (5.1, 512) rtf / sofalizer rtf" "$VEK6_RTF" "$FF_RTF"
# File to file on both sides: sofalizer in its frequency-domain mode on one thread, raw float out.
FFQ=$(best ffmpeg -nostdin -y -threads 1 -filter_threads 1 -i "$IN" -af "sofalizer=sofa=$SOFA:type=freq" \
  -f f32le "$WORK/ff.f32")
VD=$(best "$VEKDEMO" ls-render "$IN" "$WORK/vek6.wav" --to virtual-binaural)
printf 'ffmpeg sofalizer type=freq, file to file (5.1, 60 s): %.3f s, real-time factor %.4f\n' "$FFQ" \
  "$(echo "$FFQ / 60" | bc -l)"
printf 'vekdemo ls-render --to virtual-binaural (5.1, 60 s):  %.3f s, real-time factor %.4f\n' "$VD" \
  "$(echo "$VD / 60" | bc -l)"
ratio "vekdemo --to virtual-binaural / sofalizer type=freq, file to file" "$VD" "$FFQ"
# The HRTF renderer with reverb of loudspeaker input (type 5): six inputs (5.1) to binaural.
LSBIN_BENCH="${LSBIN_BENCH:-$ROOT/build/release/bench/rendering/bench_lsbin}"
[ -x "$LSBIN_BENCH" ] || { echo "bench_lsbin not found at $LSBIN_BENCH (run ./build.sh build)" >&2; exit 1; }
VEK5_RTF=$("$LSBIN_BENCH" --benchmark_filter='BM_LsBinProcessor51$' --benchmark_format=json 2>/dev/null |
  grep '"rtf"' | head -n 1 | sed 's/.*"rtf": *\([-0-9.eE+]*\).*/\1/')
[ -n "$VEK5_RTF" ] || { echo "bench_lsbin reported no rtf for type 5" >&2; exit 1; }
VEK5_RTF=$(printf '%.6f' "$VEK5_RTF")
printf 'HRTF binaural with reverb (type 5, 5.1, 512): real-time factor %.4f\n' "$VEK5_RTF"
ratio "type 5 (5.1, 512) rtf / sofalizer rtf" "$VEK5_RTF" "$FF_RTF"
FFW=$(best ffmpeg -nostdin -y -threads 1 -i "$IN" -af "sofalizer=sofa=$SOFA:type=freq" -c:a pcm_f32le \
  "$WORK/ffq.wav")
VD5=$(best "$VEKDEMO" ls-render "$IN" "$WORK/vek5.wav" --to binaural)
printf 'ffmpeg sofalizer type=freq, float WAV (5.1, 60 s): %.3f s, real-time factor %.4f\n' "$FFW" \
  "$(echo "$FFW / 60" | bc -l)"
printf 'vekdemo ls-render --to binaural (5.1, 60 s):        %.3f s, real-time factor %.4f\n' "$VD5" \
  "$(echo "$VD5 / 60" | bc -l)"
ratio "vekdemo --to binaural / sofalizer type=freq, float WAV" "$VD5" "$FFW"
# The ratios in one table: below 1, ours is faster.
echo
printf '%-66s %8s\n' "ratio to sofalizer (below 1: ours is faster)" "ratio"
for i in "${!RATIO_NAMES[@]}"; do
  printf '%-66s %8.2f\n' "${RATIO_NAMES[$i]}" "$(echo "${RATIO_OURS[$i]} / ${RATIO_THEIRS[$i]}" | bc -l)"
done
