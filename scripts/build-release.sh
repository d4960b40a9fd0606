#!/usr/bin/env bash
# Installs what is missing and builds the tree ./run.sh runs into build/: optimised, without the tests
# and the benchmarks.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh
scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release -DCORVO_BUILD_TESTS=OFF -DCORVO_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)"
