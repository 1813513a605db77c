#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: an optimised build
# (RelWithDebInfo) and a debug build with AddressSanitizer and UndefinedBehaviorSanitizer;
# builds the documentation site (scripts/docs.sh) with warnings as errors in between.
# The suite includes the Python package's pytest run (the CTest test python.pytest), in both
# builds: the sanitised one preloads the sanitizer runtime into the interpreter.
# Before that, where clang is installed, fuzzes the collision library's file readers and the
# world API briefly; after that, builds the programs that run worlds on several threads with
# ThreadSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs="$(nproc)"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# The Python package builds and tests against Debian's interpreter, which sees the Debian
# packages (numpy, pytest, dask) that setup.sh installs; another python3 may come first on PATH.
python=()
[ -x /usr/bin/python3 ] && python=(-DPython_EXECUTABLE=/usr/bin/python3)
# Debug information as line tables only (-g1): the sanitizers' and the fuzzers' reports keep
# their file:line stacks, while the template-heavy units (the step models on derivative types)
# compile in half the time and link from objects an eighth the size.
optimised=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

run_suite() {
  local dir="$1"; shift
  echo "== $dir: configure and build"
  cmake -S . -B "$dir" "${launcher[@]}" "${python[@]}" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "== $dir: tests"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

# Short libFuzzer runs, where clang is there: each file reader of the collision library,
# then the world API, the world loader and the decoders of partial ensemble and estimator
# results (fuzz/), each for a fixed time from its corpus under tests.
fuzz_briefly() {
  local dir=build/ci-fuzz
  echo "== $dir: fuzz the file readers, the world API and the decoders of bytes"
  cmake -S . -B "$dir" "${launcher[@]}" -DCMAKE_CXX_COMPILER=clang++ "${optimised[@]}" \
        -DTVK_BUILD_FUZZERS=ON -DTVK_BUILD_TESTS=OFF -DTVK_BUILD_BENCHMARKS=OFF \
        -DTVK_BUILD_EXAMPLES=OFF -DTVK_BUILD_PYTHON=OFF >/dev/null
  cmake --build "$dir" -j"$jobs" --target fuzz_sphere_packing fuzz_obj fuzz_world fuzz_world_bytes fuzz_partial \
        fuzz_estimate_partial
  local target program seeds seconds
  for target in sphere_packing:tolvek/fuzz:tolvek/tests/data/sphere_packing:8 \
                obj:tolvek/fuzz:tolvek/tests/data/obj:8 \
                world:fuzz:tests/corpus/world:15 \
                world_bytes:fuzz:tests/corpus/world_bytes:10 \
                partial:fuzz:tests/corpus/partial:8 \
                estimate_partial:fuzz:tests/corpus/estimate_partial:6; do
    IFS=: read -r target program seeds seconds <<<"$target"
    mkdir -p "$dir/corpus/$target"
    if ! "$dir/$program/fuzz_$target" -max_total_time="$seconds" -artifact_prefix="$dir/" \
         "$dir/corpus/$target" "$seeds" >"$dir/fuzz_$target.log" 2>&1; then
      tail -n 60 "$dir/fuzz_$target.log"
      echo "fuzz_$target failed; its input is in $dir/" >&2
      return 1
    fi
    echo "fuzz_$target: $(grep -o 'Done [0-9]* runs' "$dir/fuzz_$target.log")"
  done
}
if command -v clang++ >/dev/null; then
  fuzz_briefly
fi

run_suite build/ci-release "${optimised[@]}"
# The documentation site, warnings as errors, from the optimised build (half a minute).
echo "== docs"
./scripts/docs.sh build/ci-release
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build/ci-sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTVK_SANITIZE=ON \
          -DTVK_BUILD_BENCHMARKS=OFF

# Test programs that run worlds on several threads, as paths below the build folder; each
# file name is the program's target. Only these and what they need are built with
# ThreadSanitizer.
thread_programs=(
  tests/tvk_concurrency_tests
  ensemble/tests/ensemble_tests
  estimate/tests/estimate_tests
)
run_threaded() {
  local dir=build/ci-thread program
  local targets=()
  for program in "${thread_programs[@]}"; do
    targets+=("$(basename "$program")")
  done
  echo "== $dir: configure and build ${targets[*]}"
  cmake -S . -B "$dir" "${launcher[@]}" "${optimised[@]}" -DTVK_SANITIZE_THREAD=ON \
        -DTVK_BUILD_BENCHMARKS=OFF -DTVK_BUILD_EXAMPLES=OFF -DTVK_BUILD_PYTHON=OFF >/dev/null
  cmake --build "$dir" -j"$jobs" --target "${targets[@]}"
  echo "== $dir: tests"
  for program in "${thread_programs[@]}"; do
    "$dir/$program"
  done
}
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
run_threaded
