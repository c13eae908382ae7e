#!/usr/bin/env bash
# Peaks of ffmpeg's float decode of `vekdemo encode` files ("vekaudio", the two-channel transport)
# of 2-s 16-bit captures of uniform noise: ffmpeg's white anoisesrc at amplitude LEVEL, another
# noise on every microphone (seed 100 * s + microphone for seed s), or with --same one noise on
# all of them (seed 100 * s). One README row for the device and level: per bitrate the median and
# the highest peak of seeds 1 to SEEDS, and how many of them reached 1.0.
# usage: bench/transport_ceiling.sh [--same] DEVICE LEVEL SEEDS [KBPS...]
#        (default bitrates 96 128 192 256 384 512; VEKDEMO: the vekdemo to run, default
#        build/release/examples/vekdemo/vekdemo; JOBS: runs at once, default the processor count)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
VEKDEMO="${VEKDEMO:-$ROOT/build/release/examples/vekdemo/vekdemo}"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
same=0
if [ "${1:-}" = --same ]; then same=1; shift; fi
[ $# -ge 3 ] || { sed -n '7,9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
device=$1 level=$2 seeds=$3
shift 3
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(96 128 192 256 384 512)
[ -x "$VEKDEMO" ] || { echo "vekdemo not found at $VEKDEMO (run ./build.sh build)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 1; }
# The device's microphone count, from the tuning document's listing.
mics=$("$VEKDEMO" tuning | awk -v d="$device" '$2 == d { found = 1 } found && $1 == "inputs:" { print $2; exit }')
[ -n "$mics" ] || { echo "no device $device in the tuning document" >&2; exit 1; }
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# One capture, encoded at every bitrate: a line "KBPS SEED PEAK" each.
run_seed() {
  local s=$1 inputs=() c k
  for ((c = 0; c < mics; ++c)); do
    inputs+=(-f lavfi -i "anoisesrc=d=2:c=white:r=48000:a=$level:seed=$((100 * s + (same ? 0 : c)))")
  done
  ffmpeg -nostdin -loglevel error -y "${inputs[@]}" -filter_complex "amerge=inputs=$mics" -c:a pcm_s16le \
    "$WORK/$s.wav"
  for k in "${rates[@]}"; do
    "$VEKDEMO" encode "$WORK/$s.wav" "$WORK/$s-$k.m4a" --device "$device" --bitrate "$k" >/dev/null
    ffmpeg -nostdin -hide_banner -i "$WORK/$s-$k.m4a" -af astats=measure_perchannel=none -f null - 2>&1 |
      awk -v k="$k" -v s="$s" '/Min level:/ { lo = -$NF } /Max level:/ { hi = $NF }
        END { printf "%s %s %.6f\n", k, s, (lo > hi ? lo : hi) }'
    rm -f "$WORK/$s-$k.m4a"
  done
  rm -f "$WORK/$s.wav"
}
export -f run_seed
export VEKDEMO WORK device level mics same
export RATES="${rates[*]}"
# (an array does not pass through the environment)
seq 1 "$seeds" | xargs -P "$JOBS" -I{} bash -c 'rates=($RATES); run_seed {}' >"$WORK/peaks"

row="| $device, ±$level |"
if [ "$same" = 1 ]; then row="| $device, ±$level, one noise |"; fi
for k in "${rates[@]}"; do
  row+=$(awk -v k="$k" '$1 == k { print $3 }' "$WORK/peaks" | sort -g | awk '
    { p[NR] = $1; if ($1 >= 1.0) over++ }
    END {
      median = NR % 2 ? p[(NR + 1) / 2] : (p[NR / 2] + p[NR / 2 + 1]) / 2
      printf " %.2f, %.3f", median, p[NR]
      if (over) printf " (%d of %d)", over, NR
      printf " |"
    }')
done
echo "$row"
