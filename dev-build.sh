#!/bin/sh
# Incremental local build: extension modules land in python/orvex/..., run tests with
#   PYTHONPATH=python pytest
# Usage: ./dev-build.sh [build-dir] [module;module...]
set -e
dir=${1:-build/dev}
only=${2:-}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_TESTS=ON \
  "-DORVEX_ONLY=$only" -Dpybind11_DIR="$(python3 -m pybind11 --cmakedir)" >/dev/null
cmake --build "$dir"
