#!/usr/bin/env bash
# configure.sh BUILD_DIR [cmake args...]: configures the tree with ccache when it is present.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift
launcher=()
if command -v ccache >/dev/null; then
    # Paths relative to the tree and no hashing of the build folder, so that a fresh clone elsewhere
    # reuses what an earlier build compiled.
    wrapper="/usr/bin/env;CCACHE_BASEDIR=$root;CCACHE_NOHASHDIR=true;ccache"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$wrapper" -DCMAKE_CXX_COMPILER_LAUNCHER="$wrapper")
fi
cmake -S "$root" -B "$root/$dir" "${launcher[@]}" "$@"
