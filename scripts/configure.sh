#!/usr/bin/env bash
# configure.sh BUILD_DIR [cmake args...]: configures the tree with Ninja and ccache when they are present.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift
args=()
if command -v ccache >/dev/null; then
    # Paths relative to the tree and no hashing of the build folder, so that a fresh clone elsewhere
    # reuses what an earlier build compiled.
    wrapper="/usr/bin/env;CCACHE_BASEDIR=$root;CCACHE_NOHASHDIR=true;ccache"
    args+=(-DCMAKE_C_COMPILER_LAUNCHER="$wrapper" -DCMAKE_CXX_COMPILER_LAUNCHER="$wrapper")
    # Room for the trees a developer keeps (sanitizer, release and benchmark trees, a few GB each once
    # compressed), so that none of them pushes another out; a larger size set by hand is kept.
    want_gb=20
    have=$(ccache --get-config max_size 2>/dev/null || echo 0)
    have_gb=$(awk -v s="$have" 'BEGIN { n = s + 0; u = substr(s, length(s));
        if (u == "T") n *= 1024; else if (u == "M") n /= 1024; else if (u == "K") n /= 1048576; print int(n) }')
    if ((have_gb < want_gb)); then
        ccache --max-size "${want_gb}G" >/dev/null
    fi
fi
# Ninja for a new tree (it schedules the many small programs better than make); a tree configured
# earlier keeps the generator it has.
if [[ ! -f "$root/$dir/CMakeCache.txt" ]] && command -v ninja >/dev/null; then
    args+=(-G Ninja)
fi
cmake -S "$root" -B "$root/$dir" "${args[@]}" "$@"
