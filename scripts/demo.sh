#!/usr/bin/env bash
# Builds the library and runs the main example. Arguments are passed to the example
# (try --help); paths in them are taken relative to the folder the script was started in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTVK_BUILD_TESTS=OFF \
      -DTVK_BUILD_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target demo >"$build/demo-build.log" 2>&1 ||
  { cat "$build/demo-build.log"; exit 1; }
exec "$build/examples/demo" "$@"
