#!/usr/bin/env bash
# Runs scripts/check-layers.sh on small trees made in a temp folder, each with includes planted in lower
# layers, and checks its verdict: an include that points up the layers fails the check in any form the
# compiler accepts (either form, a relative path found through an include folder, a header of any ending
# included from a header, a comment or a line continuation inside the directive), one of its own or a
# lower layer passes, a name that is no file of the tree stays unchecked, and text the compiler does not
# read as a directive (in a comment, in a raw string) is not read either. Every planted tree is first
# compiled with the include folders the real tree gives, so each case is one the compiler builds.
# Prints one line a case and "N passed, N failed"; exits 1 when any case failed.
# Usage: scripts/tests/check-layers-test.sh
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# name | expected exit code of the check | file | text planted at its end [| file | text ...]
# (texts are read by printf %b: "\n" is a line end, "\\" a backslash)
core=core/FileUtils.cpp
gate=GatuSDK/NetworkManager/transport/Http.cpp
cases=(
    "angle brackets, upward by root path|1|$core|#include <player/PlaybackCommands.h>"
    "quotes, upward by root path|1|$core|#include \"player/PlaybackCommands.h\""
    "angle brackets, upward by the tail of a path|1|$core|#include <PlaybackCommands.h>"
    "angle brackets with blanks, upward|1|$core|  #  include   <player/PlaybackCommands.h>"
    "angle brackets, a lower layer|0|$core|#include <platform/win/Windows.h>"
    "angle brackets, own layer|0|$core|#include <core/Strings.h>"
    "angle brackets, a system header|0|$core|#include <vector>"
    "angle brackets, a package header that is no file of the tree|0|$core|#include <curl/curl.h>"
    "quotes, a relative path from the including folder|1|$core|#include \"../player/PlaybackCommands.h\""
    "angle brackets, a relative path through an include folder|1|$core|#include <../views/PlayBar.h>"
    "angle brackets, a relative path to a lower layer|0|$core|#include <../platform/win/Windows.h>"
    "angle brackets, a relative path in the gateway library|1|$gate|#include <../service/GatuService.h>"
    "quotes, a relative path in the gateway library, own layer|0|$gate|#include \"../transport/Socket.h\""
    "a .hpp header of a higher layer included from a header|1|core/Strings.h|#include \"../views/PlayBarDetail.hpp\""
    "a .inl file of the own layer that includes upward|1|core/Strings.h|#include \"Strings.inl\"|core/Strings.inl|#include <player/PlaybackCommands.h>"
    "a .hpp header of the own layer that includes upward|1|core/Strings.h|#include \"StringsDetail.hpp\"|core/StringsDetail.hpp|#pragma once\n#include \"../views/PlayBar.h\""
    "a comment inside the directive|1|$core|#include /* the commands */ <player/PlaybackCommands.h>"
    "a comment between the hash and the word|1|$core|# /* the commands */ include \"player/PlaybackCommands.h\""
    "a block comment over two lines inside the directive|1|$core|#include /* the\n commands */ <player/PlaybackCommands.h>"
    "a line continuation before the name|1|$core|#include \\\\\n  <player/PlaybackCommands.h>"
    "a line continuation inside the word include|1|$core|#inc\\\\\nlude <player/PlaybackCommands.h>"
    "a line continuation inside the name|1|$core|#include <player/Playback\\\\\nCommands.h>"
    "an include inside a block comment is not read|0|$core|/*\n#include <player/PlaybackCommands.h>\n*/"
    "an include inside a raw string is not read|0|$core|const char* kText = R\"(\n#include <player/PlaybackCommands.h>\n)\";"
    "a line comment continued over the include's line|0|$core|// a note \\\\\n#include <player/PlaybackCommands.h>"
    "digit separators open no literal before an include|1|$core|const long kMany = 1'000'000;\n#include <player/PlaybackCommands.h>"
)

make_tree() {
    local root="$1"
    shift
    mkdir -p "$root/scripts" "$root/core" "$root/player" "$root/views" "$root/platform/win" \
        "$root/GatuSDK/NetworkManager/include" "$root/GatuSDK/NetworkManager/transport" \
        "$root/GatuSDK/NetworkManager/service"
    cp "$here/check-layers.sh" "$here/check-layers.py" "$root/scripts/"
    printf '%s\n' 'platform/win/' 'GatuSDK/NetworkManager/include/' 'GatuSDK/NetworkManager/transport/' \
        'GatuSDK/NetworkManager/service/' 'core/' 'player/' 'views/' '*/tests/' >"$root/scripts/layers.txt"
    printf '// Playback commands.\n#pragma once\n' >"$root/player/PlaybackCommands.h"
    printf '// The play bar.\n#pragma once\n' >"$root/views/PlayBar.h"
    printf '// The play bar'"'"'s parts.\n#pragma once\n' >"$root/views/PlayBarDetail.hpp"
    printf '// Windows names.\n#pragma once\n' >"$root/platform/win/Windows.h"
    printf '// The gateway service.\n#pragma once\n' >"$root/GatuSDK/NetworkManager/service/GatuService.h"
    printf '// Sockets.\n#pragma once\n' >"$root/GatuSDK/NetworkManager/transport/Socket.h"
    printf '// The public header.\n#pragma once\n' >"$root/GatuSDK/NetworkManager/include/Gatu.h"
    printf '// HTTP.\n#include "Socket.h"\n' >"$root/GatuSDK/NetworkManager/transport/Http.cpp"
    printf '// Strings.\n#pragma once\n' >"$root/core/Strings.h"
    printf '// Files.\n#include "Strings.h"\n' >"$root/core/FileUtils.cpp"
    while [ $# -ge 2 ]; do
        printf '%b\n' "$2" >>"$root/$1"
        shift 2
    done
    git -C "$root" init -q
    git -C "$root" add -A
}

# The include folders the real tree gives these folders: each library's own folder, the gateway
# library's root and public folder, and the root.
compiles() {
    local root="$1" source
    for source in core/FileUtils.cpp GatuSDK/NetworkManager/transport/Http.cpp; do
        g++ -std=c++20 -fsyntax-only -I"$root" -I"$root/core" -I"$root/player" -I"$root/views" \
            -I"$root/GatuSDK/NetworkManager" \
            -I"$root/GatuSDK/NetworkManager/include" "$root/$source" || return 1
    done
}

passed=0
failed=0
i=0
for entry in "${cases[@]}"; do
    IFS='|' read -r -a fields <<<"$entry"
    name="${fields[0]}"
    expected="${fields[1]}"
    i=$((i + 1))
    root="$work/tree$i"
    make_tree "$root" "${fields[@]:2}"
    if ! compiles "$root" 2>"$work/compile$i.txt"; then
        failed=$((failed + 1))
        echo "FAILED: $name: the compiler does not build the planted tree"
        sed 's/^/    /' "$work/compile$i.txt"
        continue
    fi
    output="$(bash "$root/scripts/check-layers.sh" 2>&1)"
    code=$?
    if [ "$code" -eq "$expected" ]; then
        passed=$((passed + 1))
        echo "ok: $name"
    else
        failed=$((failed + 1))
        echo "FAILED: $name: gave exit $code, expected $expected"
        [ -n "$output" ] && echo "$output" | sed 's/^/    /'
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
