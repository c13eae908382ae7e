#!/usr/bin/env bash
# Build, test and run the Vek audio SDK.
#
#   ./build.sh deps          install the Debian packages the build, tests and examples need
#   ./build.sh build         optimised build (build/release): libraries, examples, benchmarks
#   ./build.sh test          deps, then the sanitizer build (build/test) and the whole suite
#   ./build.sh run [ARGS]    deps, build, then build/release/examples/vekdemo/vekdemo ARGS (default:
#                            demo, a simulated capture encoded and decoded to binaural)
#   ./build.sh bench         build, then every benchmark program
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
JOBS="$(nproc 2>/dev/null || echo 2)"

# Every Debian package the project needs, in one place.
PACKAGES=(
  cmake g++ make
  libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev libkissfft-dev libsndfile1-dev libmysofa-dev
  ffmpeg faad sox
  libavformat-dev
  clang libclang-rt-14-dev
)

deps() {
  local missing=()
  local p
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "build.sh: installing ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {
  local dir="$1"
  shift
  cmake -S "$ROOT" -B "$ROOT/$dir" "$@" >/dev/null
  cmake --build "$ROOT/$dir" -j "$JOBS"
}

build_release() {
  configure_and_build build/release -DCMAKE_BUILD_TYPE=Release -DVEK_SANITIZE=OFF \
    -DVEK_BUILD_TESTS=OFF -DVEK_BUILD_EXAMPLES=ON -DVEK_BUILD_BENCH=ON
}

build_test() {
  configure_and_build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DVEK_SANITIZE=ON -DVEK_BUILD_TESTS=ON \
    -DVEK_BUILD_EXAMPLES=ON -DVEK_BUILD_BENCH=OFF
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
    deps
    build_test
    cd "$ROOT/build/test"
    ctest --output-on-failure -j "$JOBS"
    bash "$ROOT/tools/run_fuzz.sh"
    ;;
  run)
    deps
    build_release
    if [ $# -eq 0 ]; then set -- demo; fi
    "$ROOT/build/release/examples/vekdemo/vekdemo" "$@"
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
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
    [ -z "$cmd" ] || exit 2
    ;;
esac
