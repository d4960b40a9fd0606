#!/usr/bin/env bash
# Reports the sources whose top does not say what the file is for: every .cpp starts with a `//` line
# on its role, and a source over 1,000 lines says in its first comment lines why it stays one file
# ("Over 1,000 lines: ..."). Prints one offender a line; exits 1 when there is any.
# Usage: scripts/check-file-tops.sh [FOLDER...]   (default: the whole tree; build trees are skipped)
set -euo pipefail
cd "$(dirname "$0")/.."

folders=("$@")
[ ${#folders[@]} -eq 0 ] && folders=(.)

found=0
while IFS= read -r -d '' file; do
    first=$(head -n 1 "$file")
    case "$file" in
        *.cpp)
            # A role is a sentence, not a bare marker such as "//" or "// clang-format off".
            if [[ ! "$first" =~ ^//\ [^[:space:]] || "$first" =~ ^//\ (clang-format|NOLINT) ]]; then
                echo "no role line: $file"
                found=1
            fi
            ;;
    esac
    lines=$(wc -l <"$file")
    if [ "$lines" -gt 1000 ]; then
        # The reason sits in the leading comment block.
        if ! awk '!/^\/\//{exit} /Over 1,000 lines/{hit=1} END{exit !hit}' "$file"; then
            echo "over 1,000 lines ($lines) without a reason at its top: $file"
            found=1
        fi
    fi
done < <(find "${folders[@]}" -path ./build -prune -o -path './build-*' -prune -o \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -type f -print0 | sort -z)

exit $found
