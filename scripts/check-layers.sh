#!/usr/bin/env bash
# Fails on any include that points up the order of layers in scripts/layers.txt: a source may include
# headers of its own layer and of lower ones only. Both forms of include are read: a quoted name is found
# by its path from the including file's folder, from the root, or as the tail of a file's path in the tree
# (the folders are on the include path); a name in angle brackets the same way, but never from the
# including file's folder, which the compiler does not search for it. A name that fits several files takes
# the one nearest the including file. A name that is no file of the tree (a system or package header) and
# headers made at build time are not checked. Prints one offender a line; exits 1 when there is any.
# Usage: scripts/check-layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

git ls-files '*.cpp' '*.h' '*.c' '*.inc' >"${TMPDIR:-/tmp}/layers.files.$$"
trap 'rm -f "${TMPDIR:-/tmp}/layers.files.$$"' EXIT
# "file<TAB>form<TAB>included name" for every include; the form is Q (quoted) or A (angle brackets).
git ls-files -z '*.cpp' '*.h' '*.c' '*.inc' |
    xargs -0 grep -HoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*("[^"]+"|<[^>]+>)' |
    sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)"$/\tQ\t\1/;
            s/:[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]+)>$/\tA\t\1/' |
    awk -F'\t' -v order=scripts/layers.txt -v files="${TMPDIR:-/tmp}/layers.files.$$" '
    function rank(path,    best, bestLen, p) {
        if (path ~ /(^|\/)(tests|testing)\//) return testsRank;
        best = -1; bestLen = -1;
        for (p in ranks)
            if (index(path, p) == 1 && length(p) > bestLen) { best = ranks[p]; bestLen = length(p) }
        return best;
    }
    function common(a, b,    n) {
        n = 0;
        while (n < length(a) && n < length(b) && substr(a, n + 1, 1) == substr(b, n + 1, 1)) ++n;
        return n;
    }
    function normal(path,    out) {
        while (path ~ /\/\.\//) sub(/\/\.\//, "/", path);
        while (path ~ /[^\/]+\/\.\.\//) sub(/[^\/]+\/\.\.\//, "", path);
        return path;
    }
    BEGIN {
        layer = 0;
        while ((getline line < order) > 0) {
            if (line ~ /^[[:space:]]*(#|$)/) continue;
            ++layer;
            n = split(line, parts, /[[:space:]]+/);
            for (i = 1; i <= n; ++i) {
                if (parts[i] == "") continue;
                if (parts[i] == "*/tests/") testsRank = layer; else ranks[parts[i]] = layer;
                names[layer] = names[layer] (names[layer] == "" ? "" : " ") parts[i];
            }
        }
        while ((getline f < files) > 0) {
            exists[f] = 1;
            m = split(f, segs, "/");
            byName[segs[m]] = byName[segs[m]] SUBSEP f;
        }
        bad = 0;
    }
    {
        src = $1; form = $2; inc = $3;
        dir = src; sub(/\/[^\/]*$/, "", dir); if (dir == src) dir = "";
        target = "";
        cand = normal((dir == "" ? "" : dir "/") inc);
        if (form == "Q" && (cand in exists)) target = cand;
        else if (normal(inc) in exists) target = normal(inc);
        else {
            m = split(inc, segs, "/");
            k = split(byName[segs[m]], list, SUBSEP);
            bestCommon = -1;
            for (i = 2; i <= k; ++i) {
                f = list[i];
                tail = substr(f, length(f) - length(inc) + 1);
                if (tail != inc) continue;
                if (length(f) > length(inc) && substr(f, length(f) - length(inc), 1) != "/") continue;
                c = common(f, src);
                if (c > bestCommon) { bestCommon = c; target = f }
            }
        }
        if (target == "") next;
        rs = rank(src); rt = rank(target);
        if (rs < 0 || rt < 0) {
            if (rs < 0 && !(src in unplaced)) { unplaced[src] = 1; print "no layer for " src; bad = 1 }
            next;
        }
        if (rt > rs) { print "upward include: " src " (" names[rs] ") -> " target " (" names[rt] ")"; bad = 1 }
    }
    END { exit bad }'
