#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: an optimised build
# (RelWithDebInfo) and a debug build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs="$(nproc)"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

run_suite() {
  local dir="$1"; shift
  echo "== $dir: configure and build"
  cmake -S . -B "$dir" "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "== $dir: tests"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

run_suite build/ci-release -DCMAKE_BUILD_TYPE=RelWithDebInfo
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build/ci-sanitize -DCMAKE_BUILD_TYPE=Debug -DTVK_SANITIZE=ON \
          -DTVK_BUILD_BENCHMARKS=OFF -DTVK_BUILD_EXAMPLES=OFF
