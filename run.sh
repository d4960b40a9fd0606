#!/usr/bin/env bash
# Installs what is missing, builds the release tree into build/ and runs the client.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release -DCORVO_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
exec build/bin/CorvoPC "$@"
