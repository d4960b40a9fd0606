#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer into build-test/
# and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/check-format.sh
# Every file says what it is for, and no include points up the order of layers (scripts/layers.txt).
scripts/check-file-tops.sh
scripts/check-layers.sh
scripts/configure.sh build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVO_SANITIZE=address,undefined >/dev/null
cmake --build build-test -j"$(nproc)"
# The decoders' fuzz entries are built with the rest, as plain programs that replay their seeds as
# tests (codecpack_fuzz.*); fuzzing them with libFuzzer is described in codecpack/fuzz/CMakeLists.txt.
# Real media from Debian source packages (scripts/media/*.list); tests that need a missing file skip.
export CORVO_MEDIA_CACHE="${CORVO_MEDIA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvo-media}"
scripts/fetch-media.sh || echo "warning: some test media could not be fetched; their tests will be skipped" >&2
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One run over all cores: headless suites start without a display; the display suites, one at a time,
# each on an X server of its own (cmake/own-display.sh), run beside them.
ctest --test-dir build-test --output-on-failure -j"$(nproc)" "$@"
