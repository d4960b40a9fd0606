#!/usr/bin/env python3
# Fails on any include that points up the order of layers in scripts/layers.txt: a source may include
# files of its own layer and of lower ones only. Every file is read as the compiler reads it: lines joined
# at a backslash before the line end, comments taken out (also inside a directive, and a block comment
# that runs over lines), string and character literals passed over (a "#include" inside one is no
# directive), and both forms of the directive (with "#include_next" and "#import"). Each name is found as
# the compiler finds it: a quoted name first from the including file's folder, then either form through
# the include folders; any folder of the tree may be one of those (the build puts many of them there),
# so a name, relative paths ("../") included, is every tree file it reaches from some folder, and the one
# nearest the including file is taken. Read are the tree's C and C++ sources and headers by their
# endings, and every tracked file an include reaches, whatever its ending (.hpp, .inl, .def, ...). A
# name that is no file of the tree (a system or package header), a header made at build time, and a
# name made by a macro are not checked. Prints one offender a line; exits 1 when there is any.
# Usage: scripts/check-layers.sh
import os
import posixpath
import re
import subprocess
import sys

SOURCE_ENDINGS = (
    ".c", ".cc", ".cpp", ".cxx", ".c++", ".C", ".h", ".hh", ".hpp", ".hxx", ".h++", ".H", ".inl", ".inc",
    ".ipp", ".tcc", ".tpp", ".ixx", ".cppm",
)
DIRECTIVES = ("include", "include_next", "import")
TESTS = re.compile(r"(^|/)(tests|testing)/")


def read_layers(path):
    """Prefixes to layer numbers, the layer of tests, and each layer's names as written."""
    ranks, names, tests_rank = {}, {}, None
    layer = 0
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            if re.match(r"^\s*(#|$)", line):
                continue
            layer += 1
            parts = line.split()
            names[layer] = " ".join(parts)
            for part in parts:
                if part == "*/tests/":
                    tests_rank = layer
                else:
                    ranks[part] = layer
    return ranks, names, tests_rank


def rank_of(path, ranks, tests_rank):
    if TESTS.search(path):
        return tests_rank if tests_rank is not None else -1
    best, best_len = -1, -1
    for prefix, layer in ranks.items():
        if path.startswith(prefix) and len(prefix) > best_len:
            best, best_len = layer, len(prefix)
    return best


def logical_text(raw):
    """The file's text with every backslash-newline removed, as the compiler joins lines first."""
    text = raw.replace("\r\n", "\n")
    return re.sub(r"\\[ \t]*\n", "", text)


# What the compiler takes out of a file before it reads its directives, in one pass from the start, so
# that each piece is seen whole: comments (a block comment running over lines joins them: it is one
# blank), raw string literals (which may run over lines), and, passed over as they stand, string and
# character literals and numbers with digit separators ("1'000", whose quote opens no literal). The name
# of an angle-bracket include is taken first as it stands: "//" inside it starts no comment.
PIECES = re.compile(
    r"""
    (?=[#/"'uULR.0-9])
    (?:
      (?P<name>\#(?:[ \t\f\v]|/\*.*?\*/)*(?:include_next|include|import)(?:[ \t\f\v]|/\*.*?\*/)*<[^>\n]*>)
    | (?P<comment>/\*.*?(?:\*/|\Z)|//[^\n]*)
    | (?P<raw>(?:u8|[uUL])?R"(?P<delimiter>[^()\\\s"]{0,16})\(.*?(?:\)(?P=delimiter)"|\Z))
    | (?P<literal>(?:u8|[uUL])?"(?:[^"\\\n]|\\.)*"?|(?:u8|[uUL])?'(?:[^'\\\n]|\\.)*'?)
    | (?P<number>(?<![\w.])\.?\d(?:[eEpP][+-]|[\w.])*'(?=\w)(?:[eEpP][+-]|'(?=\w)|[\w.])*)
    )
    """,
    re.S | re.X,
)
INNER_COMMENT = re.compile(r"/\*.*?\*/", re.S)
DIRECTIVE = re.compile(r'^[ \t\f\v]*#[ \t\f\v]*(?:include_next|include|import)[ \t\f\v]*(?:<([^>\n]*)>|"([^"\n]*)")',
                       re.M)


def piece(match):
    kind = match.lastgroup
    if kind == "name":
        return INNER_COMMENT.sub(" ", match.group(0))
    if kind == "comment":
        return " "
    if kind == "raw":
        return '""'
    return match.group(0)


def includes_of(path):
    """(form, name) of each include of the file: form "Q" quoted, "A" angle brackets."""
    try:
        with open(path, "rb") as f:
            raw = f.read().decode("latin-1")
    except OSError:
        return []
    text = PIECES.sub(piece, logical_text(raw))
    return [("A", m.group(1)) if m.group(1) is not None else ("Q", m.group(2)) for m in DIRECTIVE.finditer(text)]


def normal(path):
    """The path with "." and "name/.." taken out; None when it climbs out of the tree."""
    parts = []
    for part in path.split("/"):
        if part in ("", "."):
            continue
        if part == "..":
            if not parts:
                return None
            parts.pop()
        else:
            parts.append(part)
    return "/".join(parts)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.chdir(root)
    listed = subprocess.run(["git", "ls-files", "-z"], capture_output=True, check=True).stdout
    files = [f for f in listed.decode("utf-8", "surrogateescape").split("\0") if f]
    exists = set(files)
    by_name = {}
    folders = {""}
    for f in files:
        by_name.setdefault(posixpath.basename(f), []).append(f)
        folder = posixpath.dirname(f)
        while folder not in folders:
            folders.add(folder)
            folder = posixpath.dirname(folder)
    # (folder, n): some folder of the tree lies n levels below that folder, so that a name climbing n
    # levels ("../../x.h") from an include folder there reaches files beside it.
    below = set()
    for folder in folders:
        parts = folder.split("/") if folder else []
        for depth in range(len(parts)):
            below.add(("/".join(parts[:depth]), len(parts) - depth))

    def common(a, b):
        n = 0
        while n < len(a) and n < len(b) and a[n] == b[n]:
            n += 1
        return n

    def resolve(src, form, name):
        if name.startswith("/"):
            path = posixpath.relpath(posixpath.normpath(name), root)
            return path if path in exists else None
        if form == "Q":
            own = normal(posixpath.join(posixpath.dirname(src), name))
            if own in exists:
                return own
        # Through an include folder F: F/name, for any folder F of the tree.
        parts = [p for p in name.split("/") if p not in ("", ".")]
        climbs = 0
        while climbs < len(parts) and parts[climbs] == "..":
            climbs += 1
        rest = normal("/".join(parts[climbs:]))
        if not rest:
            return None
        best, best_common = None, -1
        for f in by_name.get(posixpath.basename(rest), []):
            if f != rest and not f.endswith("/" + rest):
                continue
            prefix = f[:len(f) - len(rest)].rstrip("/")
            if climbs and (prefix, climbs) not in below:
                continue
            c = common(f, src)
            if c > best_common:
                best, best_common = f, c
        return best

    ranks, names, tests_rank = read_layers("scripts/layers.txt")
    queue = sorted((f for f in files if f.endswith(SOURCE_ENDINGS)), reverse=True)
    seen = set(queue)
    found = []
    unplaced = set()
    while queue:
        src = queue.pop()
        for form, name in includes_of(src):
            target = resolve(src, form, name)
            if target is None:
                continue
            if target not in seen:
                seen.add(target)
                queue.append(target)
            rs, rt = rank_of(src, ranks, tests_rank), rank_of(target, ranks, tests_rank)
            if rs < 0 or rt < 0:
                if rs < 0 and src not in unplaced:
                    unplaced.add(src)
                    found.append("no layer for " + src)
                continue
            if rt > rs:
                found.append("upward include: %s (%s) -> %s (%s)" % (src, names[rs], target, names[rt]))
    for line in sorted(found):
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
