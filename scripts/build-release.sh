#!/usr/bin/env bash
# Installs what is missing and builds the tree ./run.sh runs into build/: optimised, without the tests
# and the benchmarks.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh
# -O2 rather than CMake's -O3 for Release: it compiles the tree about a sixth faster, and the code where
# the level counts, the decoders' sample loops, asks for -O3 itself (codecpack/CMakeLists.txt).
scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release -DCORVO_BUILD_TESTS=OFF -DCORVO_BUILD_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
cmake --build build -j"$(nproc)"
