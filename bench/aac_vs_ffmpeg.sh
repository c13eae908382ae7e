#!/usr/bin/env bash
# Times `vekdemo aac-encode --bitrate 128` against ffmpeg's native AAC encoder on one 60 s stereo
# 48 kHz WAV (wall time, best of 3) and prints both real-time factors.
# usage: bench/aac_vs_ffmpeg.sh [path/to/vekdemo]   (default: build/release/examples/vekdemo/vekdemo)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
VEKDEMO="${1:-$ROOT/build/release/examples/vekdemo/vekdemo}"
[ -x "$VEKDEMO" ] || { echo "vekdemo not found at $VEKDEMO (run ./build.sh build)" >&2; exit 1; }
for tool in sox ffmpeg; do command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }; done
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
IN="$WORK/in.wav"
# Chord tones with pink noise 20 dB below them, 60 s, stereo, 48 kHz, 16 bit.
sox -n -r 48000 -c 2 -b 16 "$WORK/tones.wav" synth 60 sine 261.63 sine 329.63 remix 1 2 vol 0.3
sox -n -r 48000 -c 2 -b 16 "$WORK/noise.wav" synth 60 pinknoise vol 0.03
sox -m "$WORK/tones.wav" "$WORK/noise.wav" "$IN"
best() {
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    local t
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
VEK=$(best "$VEKDEMO" aac-encode "$IN" "$WORK/vek.aac" --bitrate 128)
FF=$(best ffmpeg -nostdin -y -threads 1 -i "$IN" -c:a aac -b:a 128k "$WORK/ff.aac")
printf 'vekdemo aac-encode: %.3f s, real-time factor %.1f\n' "$VEK" "$(echo "60 / $VEK" | bc -l)"
printf 'ffmpeg -c:a aac:    %.3f s, real-time factor %.1f\n' "$FF" "$(echo "60 / $FF" | bc -l)"
# Decoding: `vekdemo aac-decode` against ffmpeg's native AAC decoder on ffmpeg's 128 kbit/s stream.
VEKD=$(best "$VEKDEMO" aac-decode "$WORK/ff.aac" "$WORK/vek.wav")
FFD=$(best ffmpeg -nostdin -y -threads 1 -i "$WORK/ff.aac" -f s16le "$WORK/ff.raw")
printf 'vekdemo aac-decode: %.3f s, real-time factor %.1f\n' "$VEKD" "$(echo "60 / $VEKD" | bc -l)"
printf 'ffmpeg decode:      %.3f s, real-time factor %.1f\n' "$FFD" "$(echo "60 / $FFD" | bc -l)"
