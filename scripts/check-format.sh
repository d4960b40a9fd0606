#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from the tree's .clang-format and lists the files to fix.
# With files as arguments, checks only those.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
command -v clang-format >/dev/null || { echo "clang-format is not installed" >&2; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if (($# > 0)); then
    printf '%s\n' "$@"
else
    git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'
fi | while read -r f; do if [[ -f "$f" ]]; then printf '%s\n' "$f"; fi; done |
    # Many files to one clang-format: starting it costs far more than checking a file.
    xargs -r -P "$(nproc)" -n 200 clang-format --dry-run --Werror 2>"$log" >/dev/null && rc=0 || rc=$?
bad=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/  \1/p' "$log" | sort -u)
if [[ -n "$bad" ]]; then
    echo "These files are not formatted with .clang-format (fix with: clang-format -i FILE):" >&2
    echo "$bad" >&2
    exit 1
fi
if ((rc != 0)); then
    echo "clang-format failed (exit $rc):" >&2
    cat "$log" >&2
    exit 1
fi
