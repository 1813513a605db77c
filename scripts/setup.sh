#!/usr/bin/env bash
# Installs what building, testing and benchmarking TolvekPhysics needs on a fresh
# Debian machine. Idempotent: when everything is present it prints nothing and exits 0.
set -euo pipefail

packages=(
  cmake make g++ pkgconf
  libeigen3-dev          # linear algebra and automatic differentiation
  libboost-dev           # Sobol' direction numbers, the inverse normal and Student-t quantiles
  libgtest-dev           # tests
  libbenchmark-dev       # bench/
  libtinyobjloader-dev   # Wavefront OBJ reader of the geometry loaders
  libcli11-dev           # command-line options of the examples
  libbullet-dev          # optional: the side-by-side benchmark against a mainstream engine
  ccache
  clang libclang-rt-dev  # libFuzzer runs in scripts/test.sh
  librandom123-dev       # counter-based random streams of the ensemble runner
  libxsimd-dev           # SIMD batches of the ensemble's batched stepper
  libmujoco-dev          # optional: the ensemble benchmark's side-by-side loop of a second engine
  libxxhash-dev          # checksums and fingerprints of saved worlds
  nlohmann-json3-dev     # scene files of the demo
  python3-dev pybind11-dev python3-numpy  # the Python package
  python3-pytest python3-dask python3-distributed python3-matplotlib  # its tests, Dask, plots
  python3-plotly         # tolvek.plot and the demo's --html: plotly.js of the 3D pictures
  python3-mypy           # the package's type stubs checked against the examples and tests
  chromium               # the 3D pictures checked in a headless browser
  python3-sphinx python3-myst-parser python3-sphinx-rtd-theme  # scripts/docs.sh: the documentation site
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
