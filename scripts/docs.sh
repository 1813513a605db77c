#!/usr/bin/env bash
# Builds the documentation site into build/docs/html (open build/docs/html/index.html): the
# notes of docs/, the Python API from the package's docstrings, a page per public C++ header
# and a gallery of the examples with the pictures they draw, made here. Warnings are errors.
#
#   scripts/docs.sh [BUILD_DIR]
#
# BUILD_DIR: a configured build of the project to take the package and the demo from
# (default build/release, configured and built here as scripts/demo.sh does).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"

python=/usr/bin/python3
build="${1:-$root/build/release}"
build="$(mkdir -p "$build" && cd "$build" && pwd)"
if [ ! -f "$build/CMakeCache.txt" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTVK_BUILD_TESTS=OFF -DTVK_BUILD_BENCHMARKS=OFF \
        -DPython_EXECUTABLE="$python" "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target tolvek_python tolvek_python_stubs demo >"$build/docs-build.log" 2>&1 ||
  { cat "$build/docs-build.log"; exit 1; }

out="$root/build/docs"
extra="$out/extra"
rm -rf "$extra"
mkdir -p "$extra/gallery"
export PYTHONPATH="$build/python/package"
# The gallery's pictures: small runs, a few seconds each.
"$build/examples/demo" --samples 500 --out "$extra/gallery/demo.svg" --html "$extra/gallery/demo.html" \
  >"$out/demo.txt"
"$python" "$root/examples/python/peg_scene.py" --members 300 --out "$extra/gallery/peg_scene.png" \
  --html "$extra/gallery/peg_scene.html" >"$out/peg_scene.txt"

TVK_DOCS_EXTRA="$extra" "$python" -m sphinx -b html -W --keep-going -q -d "$out/doctrees" \
  "$root/docs" "$out/html"
echo "Documentation: $out/html/index.html"
