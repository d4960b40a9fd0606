#!/usr/bin/env bash
# Runs scripts/check-layers.sh on small trees made in a temp folder, each with one include planted in a
# core source, and checks its verdict: an include that points up the layers fails the check in either
# form, one of its own or a lower layer passes, and a name that is no file of the tree stays unchecked.
# Prints one line a case and "N passed, N failed"; exits 1 when any case failed.
# Usage: scripts/tests/check-layers-test.sh
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# name | line planted in core/FileUtils.cpp | expected exit code of the check
cases=(
    'angle brackets, upward by root path|#include <player/PlaybackCommands.h>|1'
    'quotes, upward by root path|#include "player/PlaybackCommands.h"|1'
    'angle brackets, upward by the tail of a path|#include <PlaybackCommands.h>|1'
    'angle brackets with blanks, upward|  #  include   <player/PlaybackCommands.h>|1'
    'angle brackets, a lower layer|#include <platform/win/Windows.h>|0'
    'angle brackets, own layer|#include <core/Strings.h>|0'
    'angle brackets, a system header|#include <vector>|0'
    'angle brackets, a package header that is no file of the tree|#include <curl/curl.h>|0'
)

make_tree() {
    local root="$1" planted="$2"
    mkdir -p "$root/scripts" "$root/core" "$root/player" "$root/platform/win"
    cp "$here/check-layers.sh" "$root/scripts/"
    printf '%s\n' 'platform/win/' 'core/' 'player/' '*/tests/' >"$root/scripts/layers.txt"
    printf '// Playback commands.\n#pragma once\n' >"$root/player/PlaybackCommands.h"
    printf '// Windows names.\n#pragma once\n' >"$root/platform/win/Windows.h"
    printf '// Strings.\n#pragma once\n' >"$root/core/Strings.h"
    printf '// Files.\n%s\n#include "Strings.h"\n' "$planted" >"$root/core/FileUtils.cpp"
    git -C "$root" init -q
    git -C "$root" add -A
}

passed=0
failed=0
i=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name line expected <<<"$entry"
    i=$((i + 1))
    root="$work/tree$i"
    make_tree "$root" "$line"
    output="$(bash "$root/scripts/check-layers.sh" 2>&1)"
    code=$?
    if [ "$code" -eq "$expected" ]; then
        passed=$((passed + 1))
        echo "ok: $name"
    else
        failed=$((failed + 1))
        echo "FAILED: $name: '$line' gave exit $code, expected $expected"
        [ -n "$output" ] && echo "$output" | sed 's/^/    /'
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
