#!/usr/bin/env bash
# Builds with ThreadSanitizer into build-tsan/ and runs the threaded suites (labelled "threads").
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/configure.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVO_SANITIZE=thread >/dev/null
cmake --build build-tsan -j"$(nproc)"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" -L threads "$@"
