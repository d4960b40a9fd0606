#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from the tree's .clang-format and lists the files to fix.
# With files as arguments, checks only those.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if (($# > 0)); then
    printf '%s\n' "$@"
else
    git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'
fi | xargs -r -P "$(nproc)" -n 16 sh -c '
    for f; do
        [ -f "$f" ] || continue
        clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || echo "  $f"
    done' sh >"$out" || true
if [[ -s "$out" ]]; then
    echo "These files are not formatted with .clang-format (fix with: clang-format -i FILE):" >&2
    sort "$out" >&2
    exit 1
fi
