#!/usr/bin/env bash
# Peak memory (the resident set's high-water mark) of `vekdemo decode` and `vekdemo aac-decode`
# over a 2-minute and a 20-minute yr1 capture, as MP4 and as ADTS: one row per command and file
# kind, with both figures and their difference. The decoders read their input as they go, so the
# two figures differ by less than 10 MB; the script exits with 1 when a row differs by more.
# The capture is `vekdemo demo --seconds 60`'s (its coded stream repeated: ADTS frames joined,
# and that stream in MP4 by ffmpeg, so `decode` is told the track kind). The 20-minute decodes
# take several minutes each.
# usage: bench/decode_memory.sh [path/to/vekdemo]   (default: build/release/examples/vekdemo/vekdemo)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
VEKDEMO="${1:-$ROOT/build/release/examples/vekdemo/vekdemo}"
[ -x "$VEKDEMO" ] || { echo "vekdemo not found at $VEKDEMO (run ./build.sh build)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 1; }
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

"$VEKDEMO" demo --seconds 60 --out "$WORK/demo" >/dev/null
ffmpeg -nostdin -loglevel error -y -i "$WORK/demo/capture.m4a" -c copy -f adts "$WORK/minute.aac"
for minutes in 2 20; do
  for ((i = 0; i < minutes; ++i)); do cat "$WORK/minute.aac"; done >"$WORK/$minutes.aac"
  ffmpeg -nostdin -loglevel error -y -i "$WORK/$minutes.aac" -c copy "$WORK/$minutes.m4a"
done

# The peak resident memory of a command in MB, read from /proc while it runs (VmHWM only grows).
peak_mb() {
  "$@" >/dev/null 2>&1 &
  local pid=$! hwm=0 line
  while kill -0 "$pid" 2>/dev/null; do
    if line=$(grep VmHWM "/proc/$pid/status" 2>/dev/null); then hwm=${line//[!0-9]/}; fi
    sleep 0.05
  done
  wait "$pid" || { echo "failed: $*" >&2; return 1; }
  echo "scale=1; $hwm / 1024" | bc
}

status=0
row() {  # name, command and options before IN OUT, options after
  local name=$1 kind=$2 command=$3 options=$4 two twenty
  two=$(peak_mb "$VEKDEMO" "$command" "$WORK/2.$kind" "$WORK/out.wav" $options)
  twenty=$(peak_mb "$VEKDEMO" "$command" "$WORK/20.$kind" "$WORK/out.wav" $options)
  printf '%-22s 2 min %7.1f MB   20 min %7.1f MB   difference %6.1f MB\n' "$name" "$two" "$twenty" \
    "$(echo "$twenty - $two" | bc)"
  if [ "$(echo "$twenty - $two >= 10" | bc)" = 1 ]; then status=1; fi
}
row "decode (MP4)" m4a decode "--track spatial"
row "decode (ADTS)" aac decode "--track spatial"
row "aac-decode (MP4)" m4a aac-decode ""
row "aac-decode (ADTS)" aac aac-decode ""
exit $status
