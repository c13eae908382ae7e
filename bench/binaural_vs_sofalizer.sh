#!/usr/bin/env bash
# Times our binaural renderers against ffmpeg's sofalizer filter (frequency-domain mode, one
# thread, the MIT KEMAR SOFA set of libmysofa), like against like, on pink noise at 48 kHz: 5.1,
# and 7.1 for the eight-microphone renderer. Sofalizer renders at its SOFA set's 44.1 kHz, behind
# the resampler that ffmpeg inserts; that is part of its time.
#
# Two measures, each row saying which it is:
# - steady state: CPU time (user + system) per second of audio once start-up is over. For a whole
#   process it is (its time on 600 s of audio - its time on the first 60 s of the same audio) /
#   540, so the start-up of both sides (libraries, tables, the SOFA set) cancels out. Our
#   benchmarks' counter rtf (CPU time per frame / frame duration, google-benchmark) is a steady state
#   of the renderer alone; those rows set it against sofalizer's whole-process steady state:
#   type 27, the binaural synthesis renderer (two-channel transport, 1024-sample frames), and
#   type 6, the virtual-loudspeaker renderer (5.1, 512-sample frames), against sofalizer on 5.1;
#   type 28, the camera's microphone binaural synthesis (eight microphones, 512-sample frames),
#   against sofalizer on 7.1, the nearest channel count.
# - file to file: one whole process each on the 10-minute 5.1 file, start-up included, wall time
#   and CPU time: `vekdemo ls-render in.wav out.wav --to virtual-binaural` (type 6) and
#   `--to binaural` (type 5, the HRTF renderer with reverb) against sofalizer, every side writing
#   a 32-bit float WAV.
#
# Every row runs PAIRS pairs (default 5): one measurement of ours and one of sofalizer's, back to
# back, the order swapped from pair to pair, so that both sides see the same load; a steady-state
# pair times each side on both lengths. Each pair gives one ratio (ours / sofalizer's; below 1,
# ours is faster); the row reports the medians of both sides' figures and of the ratios, and the
# ratios' range. CPU=N pins every run to core N with taskset. VEK_NO_AVX512=1 makes our renderers
# run their eight-lane kernels on a CPU with AVX-512, as CPUs without it do. ONLY=text runs only
# the rows whose names contain it (grep pattern). The temporary files (about 1.6 GB) go to TMPDIR.
#
# usage: bench/binaural_vs_sofalizer.sh [path/to/bench_synthesis]
#        (default: build/release/bench/synthesis/bench_synthesis)
#        LS_BENCH and VEKDEMO override build/release/bench/rendering/bench_loudspeaker and
#        build/release/examples/vekdemo/vekdemo
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BENCH="${1:-$ROOT/build/release/bench/synthesis/bench_synthesis}"
LS_BENCH="${LS_BENCH:-$ROOT/build/release/bench/rendering/bench_loudspeaker}"
VEKDEMO="${VEKDEMO:-$ROOT/build/release/examples/vekdemo/vekdemo}"
SOFA="${SOFA:-/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa}"
PAIRS="${PAIRS:-5}"
for tool in "$BENCH" "$LS_BENCH" "$VEKDEMO"; do
  [ -x "$tool" ] || { echo "$tool not found (run ./build.sh build)" >&2; exit 1; }
done
[ -r "$SOFA" ] || { echo "SOFA file $SOFA not found (Debian package libmysofa1)" >&2; exit 1; }
for tool in sox ffmpeg bc; do command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }; done
case "$PAIRS" in '' | *[!0-9]* | 0) echo "PAIRS must be a positive count" >&2; exit 1 ;; esac
PIN=()
if [ -n "${CPU:-}" ]; then PIN=(taskset -c "$CPU"); fi
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
LONG=600
SHORT=60
# Pink noise, 16 bit: 5.1 and 7.1 for LONG seconds, and the first SHORT seconds of each.
sox -n -r 48000 -c 6 -b 16 "$WORK/in51_$LONG.wav" synth "$LONG" pinknoise vol 0.1
sox -n -r 48000 -c 8 -b 16 "$WORK/in71_$LONG.wav" synth "$LONG" pinknoise vol 0.1
for layout in 51 71; do sox "$WORK/in${layout}_$LONG.wav" "$WORK/in${layout}_$SHORT.wav" trim 0 "$SHORT"; done

# Wall and CPU time (user + system) of one run, in seconds: "wall cpu".
times_of() {
  local out
  out=$( { TIMEFORMAT='%R %U %S'; time ${PIN[@]+"${PIN[@]}"} "$@" >/dev/null 2>&1; } 2>&1 ) ||
    { echo "failed: $*" >&2; exit 1; }
  echo "$out" | awk '{ printf "%.6f %.6f\n", $1, $2 + $3 }'
}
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

# The whole-process commands: a renderer name, then the layout and length of the input, which the
# command reads from $WORK/inLAYOUT_LENGTH.wav; each writes a float WAV.
run_cmd() {
  local what="$1" in="$WORK/in$2_$3.wav"
  case "$what" in
    sofalizer) times_of ffmpeg -nostdin -y -threads 1 -filter_threads 1 -i "$in" \
      -af "sofalizer=sofa=$SOFA:type=freq" -c:a pcm_f32le "$WORK/ff.wav" ;;
    type6) times_of "$VEKDEMO" ls-render "$in" "$WORK/vek6.wav" --to virtual-binaural ;;
    type5) times_of "$VEKDEMO" ls-render "$in" "$WORK/vek5.wav" --to binaural ;;
    *) echo "unknown command $what" >&2; exit 1 ;;
  esac
}
# Steady-state CPU s per s of audio of a whole-process command on a layout: "steady".
steady_of() {
  local a b
  a=$(run_cmd "$1" "$2" "$LONG" | cut -d' ' -f2)
  b=$(run_cmd "$1" "$2" "$SHORT" | cut -d' ' -f2)
  echo "($a - $b) / ($LONG - $SHORT)" | bc -l
}
# Sides of the rows: each prints one figure.
ours_type27() { bench_rtf "$BENCH" 'BM_SynthesisBinProcess/1024/2'; }
ours_type28() { bench_rtf "$BENCH" 'BM_SynthesisBinVekProcess/512/8'; }
ours_type6_bench() { bench_rtf "$LS_BENCH" 'BM_LsBinVek_6To2'; }
ours_type6_steady() { steady_of type6 51; }
ours_type5_steady() { steady_of type5 51; }
ff_steady_51() { steady_of sofalizer 51; }
ff_steady_71() { steady_of sofalizer 71; }
ours_type6_file() { run_cmd type6 51 "$LONG"; }
ours_type5_file() { run_cmd type5 51 "$LONG"; }
ff_file() { run_cmd sofalizer 51 "$LONG"; }

# Rows of the closing table.
ROWS=()
# summary NAME FIELD ours... -- theirs...: the medians of both sides, and of their ratios pair by
# pair with the ratios' range; adds the row to the closing table.
summary() {
  local name="$1"
  shift
  local ours=() theirs=() ratios=() i
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  for ((i = 0; i < ${#ours[@]}; ++i)); do ratios+=("$(echo "${ours[$i]} / ${theirs[$i]}" | bc -l)"); done
  local mo mt mr lo hi
  mo=$(median "${ours[@]}")
  mt=$(median "${theirs[@]}")
  mr=$(median "${ratios[@]}")
  lo=$(printf '%s\n' "${ratios[@]}" | sort -g | head -n 1)
  hi=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -n 1)
  printf '%-62s ours %9.5f  sofalizer %9.5f  ratio %.3f (%.3f-%.3f)\n' "$name" "$mo" "$mt" "$mr" "$lo" "$hi"
  ROWS+=("$(printf '%-62s %8.3f %14s' "$name" "$mr" "$(printf '%.3f-%.3f' "$lo" "$hi")")")
}
selected() { [ -z "${ONLY:-}" ] || grep -q -- "$ONLY" <<<"$1"; }
# pairs NAME OURS THEIRS: PAIRS alternating pairs of two functions that print one figure each.
pairs() {
  local name="$1" ours_fn="$2" theirs_fn="$3"
  selected "$name" || return 0
  local ours=() theirs=() i
  for ((i = 0; i < PAIRS; ++i)); do
    if ((i % 2 == 0)); then
      ours+=("$("$ours_fn")")
      theirs+=("$("$theirs_fn")")
    else
      theirs+=("$("$theirs_fn")")
      ours+=("$("$ours_fn")")
    fi
  done
  summary "$name" "${ours[@]}" -- "${theirs[@]}"
}
# file_pairs NAME OURS THEIRS: PAIRS alternating pairs of two functions that print "wall cpu";
# one row for each figure.
file_pairs() {
  local name="$1" ours_fn="$2" theirs_fn="$3"
  selected "$name" || return 0
  local ow=() oc=() tw=() tc=() i o t
  for ((i = 0; i < PAIRS; ++i)); do
    if ((i % 2 == 0)); then
      o=$("$ours_fn")
      t=$("$theirs_fn")
    else
      t=$("$theirs_fn")
      o=$("$ours_fn")
    fi
    ow+=("${o% *}")
    oc+=("${o#* }")
    tw+=("${t% *}")
    tc+=("${t#* }")
  done
  summary "$name, wall s" "${ow[@]}" -- "${tw[@]}"
  summary "$name, CPU s" "${oc[@]}" -- "${tc[@]}"
}

echo "medians of $PAIRS alternating pairs${CPU:+, pinned to core $CPU}${VEK_NO_AVX512:+, VEK_NO_AVX512=$VEK_NO_AVX512}"
echo "steady state, CPU s per s of audio ($LONG s minus $SHORT s of a whole process, or a benchmark's rtf):"
pairs "steady: type 6 vekdemo / sofalizer, 5.1" ours_type6_steady ff_steady_51
pairs "steady: type 6 benchmark rtf / sofalizer, 5.1" ours_type6_bench ff_steady_51
pairs "steady: type 5 vekdemo / sofalizer, 5.1" ours_type5_steady ff_steady_51
pairs "steady: type 27 benchmark rtf / sofalizer, 5.1" ours_type27 ff_steady_51
pairs "steady: type 28 benchmark rtf / sofalizer, 7.1" ours_type28 ff_steady_71
echo "file to file, $LONG s of 5.1, start-up included:"
file_pairs "file: type 6 vekdemo / sofalizer" ours_type6_file ff_file
file_pairs "file: type 5 vekdemo / sofalizer" ours_type5_file ff_file

# The ratios in one table: below 1, ours is faster.
echo
printf '%-62s %8s %14s\n' "ratio to sofalizer (below 1: ours is faster)" "median" "range"
printf '%s\n' "${ROWS[@]}"
