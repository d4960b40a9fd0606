#!/usr/bin/env python3
"""gen_wma_tables.py OUT.cpp: writes the WMA decoder's constant tables (WmaTables.cpp) from the JSON
data beside this script. Run by the build; never edited by hand.

Each table has one reviewable source here:
- wma_bands.json: the critical-frequency tables and the fixed version-2 band layouts;
- wma_v12_exponent.json, wma_v12_noise.json, wma_v12_coef.json: the version-1/2 codes, turned from
  their (symbol, codeword, length) lists into the lookup layout of WmaHuffman.h.
- wma_pro_scale.json, wma_pro_coef.json, wma_pro_vec.json: the version-3 codes (scale factors, their
  run-level deltas, the two coefficient run-level tables and the four-, two- and one-value vector
  codes); the vector codes' leaves hold the symbol, and the magnitudes of each symbol follow as
  packed nibbles (first magnitude in the top nibble).
wma_v12_lsp.json is read by the tests only (a cross-check of the LSP codebook the decoder carries)."""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# The fixed version-2 layouts the decoder uses, by rate class and subframe size. The data also holds a
# layout for 22050..31999 Hz at 512 samples; the decoder computes that one instead.
FIXED_LAYOUTS = [
    (">= 44100", 512), (">= 44100", 256), (">= 44100", 128),
    ("32000..44099", 512), ("32000..44099", 256), ("32000..44099", 128),
    ("22050..31999", 256), ("22050..31999", 128),
]
RATE_CLASS = {">= 44100": 44100, "32000..44099": 32000, "22050..31999": 22050}
MAX_EDGES = 29

# Lookup widths: the root takes this many bits (fewer for short codes), every child node at most
# CHILD_BITS, never more than the longest code below it, so that a walk reads no more bits than the
# longest code has (at most 22, within the 23 bits the walker peeks).
ROOT_BITS = 10
CHILD_BITS = 7
PEEK_BITS = 23


def load(name):
    with open(os.path.join(HERE, name + ".json"), encoding="utf-8") as f:
        return json.load(f)


def arr(values, per_line=12):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(lines)


def symbol_leaf(symbol, length):
    assert 0 <= symbol < 1 << 16
    return 1 | length << 1 | symbol << 16


def run_level_leaf(length, run, level, kind):
    assert 0 <= level < 1 << 10 and 0 <= run < 1 << 13 and 0 <= kind < 8
    return 1 | length << 1 | level << 6 | run << 16 | kind << 29


def build_lookup(codes):
    """codes: [(codeword string, leaf word)]. Returns the table words; fails unless the code is
    prefix-free and complete (every bit string starts with exactly one codeword)."""
    longest = max(len(c) for c, _ in codes)
    assert longest <= PEEK_BITS - 1, "codes longer than 22 bits cannot be walked"
    words = [min(ROOT_BITS, longest)]

    def node(members, width):
        start = len(words)
        words.extend([None] * (1 << width))
        longer = {}
        for bits, leaf in members:
            if len(bits) <= width:
                spare = width - len(bits)
                base = int(bits, 2) << spare if bits else 0
                for i in range(1 << spare):
                    assert words[start + base + i] is None, "the code is not prefix-free"
                    words[start + base + i] = leaf
            else:
                longer.setdefault(bits[:width], []).append((bits[width:], leaf))
        for prefix in sorted(longer):
            below = longer[prefix]
            child_width = min(CHILD_BITS, max(len(b) for b, _ in below))
            child = node(below, child_width)
            slot = start + int(prefix, 2)
            assert words[slot] is None, "the code is not prefix-free"
            offset = child - start
            assert 0 < offset < 1 << 18 and child_width < 1 << 11
            words[slot] = offset << 3 | child_width << 21
        return start

    node(codes, words[0])
    assert all(w is not None for w in words), "the code is not complete"
    return words


def symbol_code(code):
    entries = code["entries"]
    assert code["complete"] and code["prefix_free"]
    words = build_lookup([(cw, symbol_leaf(s, n)) for s, cw, n in entries])
    return words, len(entries), max(n for _, _, n in entries)


def run_level_code(table, code=None, escape="escape_symbol", end="end_of_block_symbol"):
    code = table["code"] if code is None else code
    assert code["complete"] and code["prefix_free"]
    leaves = []
    for s, cw, n in code["entries"]:
        leaves.append((cw, run_level_leaf(n, table["run"][s], table["level"][s], table["kind"][s])))
    assert table["kind"][table[escape]] == 1 and table["kind"][table[end]] == 2
    return build_lookup(leaves), len(code["entries"]), code["max_length"]


def emit_code(out, name, words, count, longest, kind):
    out.append("const uint32_t k%sWords[%d] = {\n%s\n};" % (name, len(words), arr(["0x%08X" % w for w in words], 8)))
    out.append("const WmaCodeTable k%s{k%sWords, %d, WmaLeafKind::%s, %d, %d};" %
               (name, name, len(words), kind, longest, count))


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    bands = load("wma_bands")
    v12 = bands["critical_frequencies_v1_v2"]
    v3 = bands["critical_frequencies_v3"]
    assert len(v12) == 25 and len(v3) == 28 and v12[:24] == v3[:24]

    by_key = {(t["rate"], t["subframe_size"]): t for t in bands["v2_fixed_exponent_bands"]}
    fixed = []
    for key in FIXED_LAYOUTS:
        t = by_key[key]
        edges = t["edges"]
        assert edges[0] == 0 and edges[-1] == key[1] and len(edges) == t["count"] + 1 <= MAX_EDGES
        assert all(e % 4 == 0 for e in edges) and edges == sorted(set(edges))
        padded = edges + [0] * (MAX_EDGES - len(edges))
        fixed.append("    {%d, %d, %d, {%s}}," % (RATE_CLASS[key[0]], key[1], t["count"],
                                                 ", ".join(str(e) for e in padded)))

    codes = []
    exponent = load("wma_v12_exponent")["exponent_code"]
    assert exponent["difference_offset"] == 60
    codes.append(("WmaExponentCode",) + symbol_code(exponent) + ("kSymbol",))
    noise = load("wma_v12_noise")["noise_power_code"]
    assert noise["difference_offset"] == 18
    codes.append(("WmaNoisePowerCode",) + symbol_code(noise) + ("kSymbol",))
    coef = load("wma_v12_coef")
    assert [t["index"] for t in coef["tables"]] == list(range(6))
    for t in coef["tables"]:
        codes.append(("WmaRunLevel%d" % t["index"],) + run_level_code(t) + ("kRunLevel",))

    scale = load("wma_pro_scale")
    assert scale["scale_factor_code"]["difference_offset"] == 60
    codes.append(("WmaProScaleFactorCode",) + symbol_code(scale["scale_factor_code"]) + ("kSymbol",))
    sfrl = scale["scale_factor_runlevel"]
    codes.append(("WmaProScaleRunLevel",) + run_level_code(sfrl, sfrl, "escape_symbol", "end_symbol") +
                 ("kRunLevel",))
    pro = load("wma_pro_coef")
    assert [t["selector_bit"] for t in pro["tables"]] == [0, 1]
    for t in pro["tables"]:
        codes.append(("WmaProRunLevel%d" % t["selector_bit"],) + run_level_code(t) + ("kRunLevel",))
    vec = load("wma_pro_vec")
    four, two, one = vec["four_value"], vec["two_value"], vec["one_value"]
    assert four["escape_symbol"] == 126 and two["escape_symbol"] == 136 and one["escape_symbol"] == 100
    for v, p in zip(four["vectors"], four["packed"]):
        assert p == v[0] << 12 | v[1] << 8 | v[2] << 4 | v[3] and sum(v) <= 5
    for v, p in zip(two["vectors"], two["packed"]):
        assert p == v[0] << 4 | v[1] and sum(v) <= 15
    codes.append(("WmaProFourValueCode",) + symbol_code(four) + ("kSymbol",))
    codes.append(("WmaProTwoValueCode",) + symbol_code(two) + ("kSymbol",))
    codes.append(("WmaProOneValueCode",) + symbol_code(one) + ("kSymbol",))

    out = []
    out.append("// Generated by codecpack/wma/tables/gen_wma_tables.py from the JSON beside it. Do not edit.")
    out.append('#include "WmaHuffman.h"')
    out.append('#include "WmaTables.h"')
    out.append("")
    out.append("namespace codecpack::wma {")
    out.append("")
    out.append("const int32_t kWmaCriticalFrequenciesV12[%d] = {\n%s\n};" % (len(v12), arr(v12)))
    out.append("const int32_t kWmaCriticalFrequenciesV3[%d] = {\n%s\n};" % (len(v3), arr(v3)))
    out.append("const WmaFixedBandLayout kWmaFixedBandLayouts[%d] = {\n%s\n};" % (len(fixed), "\n".join(fixed)))
    out.append("")
    for name, words, count, longest, kind in codes:
        emit_code(out, name, words, count, longest, kind)
        out.append("")
    out.append("const uint16_t kWmaFourValueMagnitudes[%d] = {\n%s\n};" % (len(four["packed"]), arr(four["packed"])))
    out.append("const uint16_t kWmaTwoValueMagnitudes[%d] = {\n%s\n};" % (len(two["packed"]), arr(two["packed"])))
    out.append("")
    out.append("const WmaTableSet& wma_builtin_tables() {")
    out.append("    static const WmaTableSet tables = [] {")
    out.append("        WmaTableSet t;")
    out.append("        t.exponentCode = &kWmaExponentCode;")
    out.append("        t.noisePowerCode = &kWmaNoisePowerCode;")
    for i in range(6):
        out.append("        t.coefficientRunLevel[%d] = &kWmaRunLevel%d;" % (i, i))
    out.append("        t.scaleFactorCode = &kWmaProScaleFactorCode;")
    out.append("        t.scaleFactorRunLevel = &kWmaProScaleRunLevel;")
    out.append("        t.proRunLevel[0] = &kWmaProRunLevel0;")
    out.append("        t.proRunLevel[1] = &kWmaProRunLevel1;")
    out.append("        t.fourValueCode = &kWmaProFourValueCode;")
    out.append("        t.twoValueCode = &kWmaProTwoValueCode;")
    out.append("        t.oneValueCode = &kWmaProOneValueCode;")
    out.append("        return t;")
    out.append("    }();")
    out.append("    return tables;")
    out.append("}")
    out.append("")
    out.append("}  // namespace codecpack::wma")
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[1])), exist_ok=True)
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
