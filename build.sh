#!/usr/bin/env bash
# Build, test and run the Vek audio SDK.
#
#   ./build.sh deps          install the Debian packages the build, tests and examples need
#   ./build.sh build         optimised build (build/release): libraries, examples, benchmarks
#   ./build.sh test          deps, the sanitizer build (build/test), the whole suite and the fuzz
#                            targets, then the time of each stage
#   ./build.sh run [ARGS]    deps, build vekdemo and what cmake --install copies (the libraries and
#                            the plug-in), then build/release/examples/vekdemo/vekdemo ARGS
#                            (default: demo, a simulated capture encoded and decoded to binaural)
#   ./build.sh bench         build, then every benchmark program
#   ./build.sh aarch64       the cross compiler and the target's libraries, then the three deliverables
#                            for 64-bit ARM Linux (build/aarch64)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Every Debian package the project needs, in one place.
PACKAGES=(
  cmake ninja-build g++ make
  libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev libkissfft-dev libsndfile1-dev libmysofa-dev
  ffmpeg faad sox
  libavformat-dev libavutil-dev
  clang libclang-rt-14-dev lld
  qemu-user  # the test that runs the build-time generators on a CPU without AVX
  strace     # the capture tests deliver signals and failures at the steps of a save
  mkvtoolnix # the decode tests read files that mkvmerge split and joined
)

# What the aarch64 cross build adds: the cross compiler and the target's KissFFT (multiarch).
AARCH64_PACKAGES=(g++-aarch64-linux-gnu libkissfft-dev:arm64)

deps() {  # [packages...] (default: PACKAGES)
  if [ $# -eq 0 ]; then set -- "${PACKAGES[@]}"; fi
  # One dpkg-query for every package: a machine that has them all pays well under a second. A
  # package of another architecture is named with it (libkissfft-dev:arm64).
  local installed missing=()
  local p
  installed=" $(dpkg-query -W -f='${Package}=${db:Status-Status} ${Package}:${Architecture}=${db:Status-Status} ' "$@" 2>/dev/null || true) "
  for p in "$@"; do
    case "$installed" in *" $p=installed "*) ;; *) missing+=("$p") ;; esac
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "build.sh: installing ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  for p in "${missing[@]}"; do
    case "$p" in
      *:*)
        if ! dpkg --print-foreign-architectures | grep -qx "${p##*:}"; then
          "${sudo[@]}" dpkg --add-architecture "${p##*:}"
        fi
        ;;
    esac
  done
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure <dir> <cmake options...>: configures a build folder once, for Ninja; later builds leave
# it to cmake --build, which configures again only when a CMake file changed. Ninja rather than
# make: it spends far less time on its own bookkeeping, and it compiles a program's sources while
# the libraries it links are still being built.
configure() {
  local dir="$1"
  shift
  if [ ! -f "$ROOT/$dir/CMakeCache.txt" ]; then
    cmake -G Ninja -S "$ROOT" -B "$ROOT/$dir" "$@" >/dev/null
  fi
}

build_release() {  # [targets...]
  configure build/release -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE=OFF \
    -DVEK_BUILD_TESTS=OFF -DVEK_BUILD_EXAMPLES=ON -DVEK_BUILD_BENCH=ON
  if [ $# -gt 0 ]; then set -- --target "$@"; fi
  cmake --build "$ROOT/build/release" -j "$JOBS" "$@"
}

# The test build: clang with AddressSanitizer and UBSan, every library source also instrumented for
# libFuzzer, so that the test programs and the fuzz targets link the same objects. The debug
# information stays beside each object (-gsplit-dwarf), so the hundred programs link faster; the
# sanitizers' reports still name file and line.
build_test() {
  if ! grep -qs '^VEK_FUZZ:BOOL=ON' "$ROOT/build/test/CMakeCache.txt"; then rm -rf "$ROOT/build/test"; fi
  CC=clang CXX=clang++ configure build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -gsplit-dwarf" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g -gsplit-dwarf" \
    -DVEK_SANITIZE=ON -DVEK_FUZZ=ON -DVEK_BUILD_TESTS=ON -DVEK_BUILD_EXAMPLES=ON -DVEK_BUILD_BENCH=OFF
  cmake --build "$ROOT/build/test" -j "$JOBS"
}

# The deliverables for 64-bit ARM Linux; the build-time generators are built for this machine.
build_aarch64() {
  configure build/aarch64 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/aarch64-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE=OFF -DVEK_FFT_AVTX=OFF \
    -DVEK_BUILD_TESTS=OFF -DVEK_BUILD_EXAMPLES=OFF -DVEK_BUILD_BENCH=OFF
  cmake --build "$ROOT/build/aarch64" -j "$JOBS" --target vekaudioencoder vekaudiodecoder codec2_soft_vekenc
  local lib
  for lib in libvekaudioencoder.so libvekaudiodecoder.so libcodec2_soft_vekenc.so; do
    readelf -h "$(find "$ROOT/build/aarch64" -name "$lib" -print -quit)" | sed -n "s|^ *Machine: *|build.sh: $lib: |p"
  done
}

run_ctest() {
  (cd "$ROOT/build/test" && ctest --output-on-failure -j "$JOBS")
}

run_fuzz() {
  VEK_FUZZ_BUILD="$ROOT/build/test" bash "$ROOT/tools/run_fuzz.sh"
}

# stage <name> <command...>: runs one stage and keeps its time for the summary.
STAGE_TIMES=()
START_SECONDS=$SECONDS
stage() {
  local name="$1" t0=$SECONDS
  shift
  "$@"
  STAGE_TIMES+=("$name $((SECONDS - t0)) s")
}
print_stage_times() {
  local line="" t
  for t in ${STAGE_TIMES[@]+"${STAGE_TIMES[@]}"}; do line+="$t, "; done
  echo "build.sh: stage times: ${line}total $((SECONDS - START_SECONDS)) s"
}

cmd="${1:-}"
if [ $# -gt 0 ]; then shift; fi
case "$cmd" in
  deps)
    deps
    ;;
  build)
    deps
    build_release
    ;;
  test)
    trap print_stage_times EXIT
    stage deps deps
    stage build build_test
    stage ctest run_ctest
    stage fuzz run_fuzz
    ;;
  run)
    deps
    # The libraries too, so that the README's install command finds them after this one.
    build_release vekdemo vek_install_parts
    if [ $# -eq 0 ]; then set -- demo; fi
    "$ROOT/build/release/examples/vekdemo/vekdemo" "$@"
    ;;
  aarch64)
    deps
    deps "${AARCH64_PACKAGES[@]}"
    build_aarch64
    ;;
  bench)
    deps
    build_release
    for b in "$ROOT"/build/release/bench/*/bench_*; do
      if [ -x "$b" ] && [ -f "$b" ]; then
        echo "== $(basename "$b")"
        "$b"
      fi
    done
    ;;
  *)
    # The comment block at the top of this file.
    awk 'NR > 1 && !/^#/ { exit } NR > 1' "$0" | sed 's/^# \{0,1\}//'
    [ -z "$cmd" ] || exit 2
    ;;
esac
