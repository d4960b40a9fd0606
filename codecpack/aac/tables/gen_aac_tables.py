#!/usr/bin/env python3
"""Turns the AAC table data (JSON) into C++ source: sampling rates, scale-factor band edges and the
multi-level 16-bit Huffman lookup tables the decoder walks, plus the plain codeword lists the tests
encode with.

Lookup entry format: bit 15 set = pointer (bits 12..14 index width w of the next level, bits 0..11
its start in entries); bit 15 clear = leaf (bits 12..14 code bits taken from its own level, bits
0..11 the packed value(s)). The first level is always indexed by 4 bits; lower levels are as wide as
the longest remaining codeword below them, at most 7 bits.
"""
import json
import sys

FIRST_WIDTH = 4
MAX_WIDTH = 7


def pack_spectral(book, index):
    mod, off, dim = book["mod"], book["off"], book["dimension"]
    digits = []
    for _ in range(dim):
        digits.append(index % mod)
        index //= mod
    digits.reverse()
    values = [d - off for d in digits]
    n = book["codebook"]
    if n in (1, 2, 3, 4):
        fields, bits = values, 3
    elif n in (5, 6, 7, 8, 9, 10):
        fields, bits = values, 5
    else:
        fields, bits = values, 6
    packed = 0
    for v in fields:
        assert -(1 << (bits - 1)) <= v < (1 << bits)
        packed = (packed << bits) | (v & ((1 << bits) - 1))
    assert packed < 4096
    return packed


def build_levels(codes):
    """codes: list of (codeword string, packed value). Returns the flat entry list."""
    table = []

    def build(group, width):
        start = len(table)
        table.extend([None] * (1 << width))
        children = {}
        for word, value in group:
            if len(word) <= width:
                pad = width - len(word)
                base = int(word, 2) << pad
                for k in range(1 << pad):
                    assert table[start + base + k] is None, "code is not prefix-free"
                    table[start + base + k] = (len(word) << 12) | value
            else:
                children.setdefault(int(word[:width], 2), []).append((word[width:], value))
        for idx in sorted(children):
            sub = children[idx]
            w = min(MAX_WIDTH, max(len(word) for word, _ in sub))
            offset = build(sub, w)
            assert offset < 4096 and 1 <= w <= 7
            table[start + idx] = 0x8000 | (w << 12) | offset
        assert all(e is not None for e in table[start:start + (1 << width)]), "code is not complete"
        return start

    build(codes, FIRST_WIDTH)
    return table


def c_array(name, values, ctype, per_line=12):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return "const %s %s[%d] = {\n%s\n};\n" % (ctype, name, len(values), "\n".join(lines))


def main():
    tables_dir, out_cpp, out_lists = sys.argv[1], sys.argv[2], sys.argv[3]
    rates = json.load(open(tables_dir + "/aac_samplerates.json"))["sampling_frequency"]
    swb = json.load(open(tables_dir + "/aac_swb.json"))["by_sampling_frequency_index"]
    spectral = json.load(open(tables_dir + "/aac_huffman_spectral.json"))["codebooks"]
    sf = json.load(open(tables_dir + "/aac_huffman_scalefactor.json"))

    out = ["// Generated from codecpack/aac/tables/*.json by gen_aac_tables.py; do not edit.",
           '#include "AacTables.h"', "", "namespace codecpack::aac {", ""]
    out.append(c_array("kAacRates", [r if r is not None else 0 for r in rates[:12]], "int32_t"))
    long_edges, short_edges = [], []
    for i in range(12):
        e = swb[i]
        long_edges.append(e["swb_offset_long"] + [1024] * (52 - len(e["swb_offset_long"])))
        short_edges.append(e["swb_offset_short"] + [128] * (16 - len(e["swb_offset_short"])))
    out.append("const uint16_t kSwbLong[12][52] = {\n" + "\n".join(
        "    {" + ", ".join(map(str, row)) + "}," for row in long_edges) + "\n};\n")
    out.append("const uint16_t kSwbShort[12][16] = {\n" + "\n".join(
        "    {" + ", ".join(map(str, row)) + "}," for row in short_edges) + "\n};\n")

    book_names = []
    for book in sorted(spectral, key=lambda b: b["codebook"]):
        codes = [(word, pack_spectral(book, index)) for index, word, length in book["entries"]]
        assert all(len(w) == l for (_, w, l) in book["entries"])
        entries = build_levels(codes)
        name = "kHuffBook%d" % book["codebook"]
        out.append(c_array(name, entries, "uint16_t"))
        book_names.append(name)
    out.append("const uint16_t* const kSpectralBooks[12] = {nullptr, " + ", ".join(book_names) + "};\n")

    offset = sf["index_offset"]
    codes = [(word, (index - offset) & 0xFFF) for index, word, length in sf["entries"]]
    out.append(c_array("kHuffScalefactor", build_levels(codes), "uint16_t"))
    out.append("}  // namespace codecpack::aac")
    open(out_cpp, "w").write("\n".join(out) + "\n")

    lists = ["// Generated from codecpack/aac/tables/*.json by gen_aac_tables.py; do not edit.",
             "// The standard's codeword lists, for tests that encode with them.",
             "#pragma once", "#include <cstdint>", "", "namespace aac_codewords {", "",
             "struct Codeword { int32_t index; uint32_t bits; int32_t length; };", ""]
    for book in sorted(spectral, key=lambda b: b["codebook"]):
        rows = ["    {%d, 0x%X, %d}," % (i, int(w, 2), l) for i, w, l in book["entries"]]
        lists.append("inline constexpr Codeword kBook%d[] = {\n%s\n};" % (book["codebook"], "\n".join(rows)))
        lists.append("inline constexpr int32_t kBook%dMod = %d, kBook%dOff = %d, kBook%dDim = %d;" % (
            book["codebook"], book["mod"], book["codebook"], book["off"], book["codebook"], book["dimension"]))
    rows = ["    {%d, 0x%X, %d}," % (i, int(w, 2), l) for i, w, l in sf["entries"]]
    lists.append("inline constexpr Codeword kScalefactor[] = {\n%s\n};" % "\n".join(rows))
    lists.append("inline constexpr int32_t kScalefactorOffset = %d;" % offset)
    lists.append("\n}  // namespace aac_codewords")
    open(out_lists, "w").write("\n".join(lists) + "\n")


if __name__ == "__main__":
    main()
