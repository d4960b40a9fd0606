#!/usr/bin/env python3
"""Generates the MPEG audio decoder's constant tables (MpaTables.cpp) from the JSON data beside this
script and from the formulas the decoder's arithmetic is built on. Run by the build; never edited by hand."""
import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def load(name):
    with open(os.path.join(HERE, name + ".json"), encoding="utf-8") as f:
        return json.load(f)


def rnd(x):
    """Round half away from zero, as the fixed-point constants are defined."""
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def q(x, bits):
    v = min(rnd(x * (1 << bits)), (1 << 31) - 1)  # 1.0 in Q31 stays just below it
    assert -(1 << 31) <= v < (1 << 31), (x, bits)
    return v


def arr(name, ctype, values, per_line=12):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return "const %s %s[%d] = {\n%s\n};\n" % (ctype, name, len(values), "\n".join(lines))


# ---------------------------------------------------------------- Huffman lookup tables
# Entry format (16 bits): bit 0 set = leaf, bits 1-3 the bits of the current lookup the leaf uses,
# bits 4-7 / 8-11 the values (count1: bits 4-7 the flags v, w, x, y); bit 0 clear = pointer, bits 1-3
# the width of the next lookup, bits 4-15 the index of that sub-table in the same array.
SUB_WIDTH = 7


def build_trie(codes):
    root = {}
    for code, sym in codes:
        node = root
        for i, b in enumerate(code):
            if i == len(code) - 1:
                assert b not in node
                node[b] = ("leaf", sym)
            else:
                nxt = node.setdefault(b, {})
                assert isinstance(nxt, dict), "code set is not prefix-free"
                node = nxt
    return root


def depth(node):
    if isinstance(node, tuple):
        return 0
    return 1 + max(depth(c) for c in node.values())


def build_lookup(codes, first_width):
    """Multi-level lookup over a complete prefix code: returns the flat list of 16-bit entries."""
    root = build_trie(codes)
    out = []

    def emit(node, width):
        base = len(out)
        out.extend([None] * (1 << width))
        pending = []
        for pat in range(1 << width):
            bits = format(pat, "0%db" % width) if width else ""
            cur = node
            used = 0
            for b in bits:
                if isinstance(cur, tuple):
                    break
                cur = cur[b]
                used += 1
            if isinstance(cur, tuple):
                out[base + pat] = 1 | (used << 1) | (cur[1] << 4)
            else:
                pending.append((pat, cur))
        for pat, cur in pending:
            w = min(SUB_WIDTH, depth(cur))
            idx = emit(cur, w)
            assert idx < 4096
            out[base + pat] = (w << 1) | (idx << 4)
        return base

    if isinstance(root, tuple):
        emit(root, 0)
    else:
        emit(root, first_width)
    assert all(v is not None and 0 <= v < 65536 for v in out)
    return out


def decode_check(table, first_width, code):
    """Walks the lookup the way the decoder does and returns (symbol bits, bits used)."""
    bits = code + "0" * 32
    pos = 0
    w = first_width
    idx = int(bits[pos:pos + w], 2) if w else 0
    e = table[idx]
    while not (e & 1):
        pos += w
        w = (e >> 1) & 7
        idx = (e >> 4) + int(bits[pos:pos + w], 2)
        e = table[idx]
    pos += (e >> 1) & 7
    return e >> 4, pos


def huffman_tables(out):
    hj = load("mpeg_l3_huffman")
    big = hj["big_values"]
    code_arrays = {}
    desc = []
    for t in big:
        n = t["table"]
        src = t["codes_from"]
        if src is None:
            desc.append((None, 0, 0, n))
            continue
        if src not in code_arrays:
            owner = big[src]
            codes = [(c, x | (y << 4)) for x, y, c, ln in owner["entries"]]
            for c, _ in codes:
                assert len(c) <= 19
            # The first lookup as wide as an entry can tell (7 bits), or the longest code if shorter:
            # most pairs of a spectrum then take one lookup, and the root stays 256 bytes at most.
            first = min(SUB_WIDTH, depth(build_trie(codes)))
            lk = build_lookup(codes, first)
            for x, y, c, ln in owner["entries"]:
                assert decode_check(lk, first, c) == (x | (y << 4), ln)
            code_arrays[src] = (lk, first)
        desc.append((src, t["linbits"], code_arrays[src][1], n))
    for src, (lk, _) in sorted(code_arrays.items()):
        out.append(arr("kHuffCode%d" % src, "uint16_t", lk))
    out.append("const MpaHuffDesc kHuffBig[32] = {\n")
    for src, linbits, first, n in desc:
        if n == 0:
            out.append("    {kHuffCode0, 0, 0},\n")
        elif src is None:
            out.append("    {nullptr, 0, 0},\n")
        else:
            out.append("    {kHuffCode%d, %d, %d},\n" % (src, linbits, first))
    out.append("};\n")
    for name, key in (("kHuffCount1A", "A"), ("kHuffCount1B", "B")):
        ents = hj["count1"][key]["entries"]
        # flags v, w, x, y in bits 4, 5, 6, 7 of the entry, i.e. bits 0..3 of the symbol
        codes = [(c, v | (w << 1) | (x << 2) | (y << 3)) for v, w, x, y, c, ln in ents]
        lk = build_lookup(codes, 4)
        for v, w, x, y, c, ln in ents:
            assert decode_check(lk, 4, c) == (v | (w << 1) | (x << 2) | (y << 3), ln)
        out.append(arr(name, "uint16_t", lk))


def main():
    dst = sys.argv[1]
    out = ['// Generated by codecpack/mpeg/tables/gen_mpa_tables.py from the JSON tables beside it.\n',
           '#include "MpaTables.h"\n\nnamespace codecpack::mpeg {\n\n',
           "const uint16_t kHuffCode0[1] = {1};\n"]

    br = load("mpeg_bitrates")
    rows = [br["mpeg1"]["layer1"], br["mpeg1"]["layer2"], br["mpeg1"]["layer3"],
            br["mpeg2_lsf"]["layer1"], br["mpeg2_lsf"]["layer2_layer3"], br["mpeg2_lsf"]["layer2_layer3"]]
    out.append(arr("kBitRateKbps", "uint16_t", [v if v is not None else 0 for r in rows for v in r], 16))
    sr = load("mpeg_samplerates")["all_nine_in_order"]
    out.append(arr("kSampleRates", "int32_t", sr))

    sfb = load("mpeg_l3_sfb")["by_rate"]
    out.append("const MpaBandTable kBands[9] = {\n")
    for rate in sr:
        t = sfb[str(rate)]
        lw = [t["long"][i + 1] - t["long"][i] for i in range(22)]
        sw = [t["short"][i + 1] - t["short"][i] for i in range(13)]
        assert sum(lw) == 576 and sum(sw) == 192
        # Mixed blocks: long bands up to line 36, then the short bands from line 12 of each window on.
        ml, acc = 0, 0
        while acc < 36:
            acc += lw[ml]
            ml += 1
        assert acc == 36
        ms, pos = [], 0
        for w in sw:
            if pos + w > 12:
                ms.append(pos + w - max(pos, 12))
            pos += w
        assert sum(ms) == 180 and ml + 3 * len(ms) <= 39
        ms += [0] * (13 - len(ms))
        out.append("    {{%s}, {%s}, %d, %d, {%s}},\n" % (
            ", ".join(map(str, lw)), ", ".join(map(str, sw)), ml,
            sum(1 for v in ms if v), ", ".join(map(str, ms))))
    out.append("};\n")

    sl = load("mpeg_l3_slen")
    out.append(arr("kSlen", "uint8_t", [v for p in sl["mpeg1_scalefac_compress"]["slen"] for v in p], 16))
    out.append(arr("kLsfBandCounts", "uint8_t",
                   [v for c in sl["mpeg2_nr_of_sfb"]["nr_of_sfb"] for b in c for v in b], 12))

    al = load("mpeg_l3_alias")
    out.append(arr("kAliasCs", "int32_t", [q(v, 31) for v in al["cs"]]))
    out.append(arr("kAliasCa", "int32_t", [q(v, 31) for v in al["ca"]]))

    huffman_tables(out)

    # |x|^(4/3) as a 27-bit mantissa (normalised to [2^26, 2^27)) and an exponent:
    # value = mantissa * 2^exponent / 2^28, stored as mantissa << 5 | exponent.
    pw = [0]
    for x in range(1, 8207):
        v = x ** (4.0 / 3.0)
        e = 2
        while v * (1 << 28) / (1 << e) >= (1 << 27):
            e += 1
        m = rnd(v * (1 << 28) / (1 << e))
        if m >= (1 << 27):
            m >>= 1
            e += 1
        assert (1 << 26) <= m < (1 << 27) and e < 32
        pw.append((m << 5) | e)
    out.append(arr("kPow43", "uint32_t", pw, 8))

    # Synthesis window: D[i] * 2^14 rounded, arranged per tap k (0..15) as 32 consecutive output samples:
    # tap 2m is D[64m + j], tap 2m + 1 is D[64m + 32 + j].
    d = load("mpeg_synth_window")["D_times_65536"]
    win = []
    for k in range(16):
        m, odd = divmod(k, 2)
        for j in range(32):
            win.append(rnd(d[64 * m + 32 * odd + j] / 4.0))
    assert win[32 * 8 + 0] == 18760
    out.append(arr("kSynthWindow", "int32_t", win, 16))
    out.append("const int32_t kSynthWindowAbsSum = %d;\n" %
               max(sum(abs(win[32 * k + j]) for k in range(16)) for j in range(32)))

    # Matrixing: cosines of the even/odd decomposition of the 32-point transform, Q31.
    # Stored by input i, then output k, so the transform runs as passes over independent sums.
    for n in (16, 8, 4, 2):
        vals = []
        for i in range(n):
            for k in range(n):
                vals.append(q(math.cos(math.pi * (2 * i + 1) * (2 * k + 1) / (4 * n)), 31))
        out.append(arr("kDctIv%d" % n, "int32_t", vals, 8))

    # IMDCT: 36-point cosines for the 18 independent outputs (9..26), Q27 and divided by sqrt(2) to
    # remove the factor all layer III spectra carry; 12-point for outputs 3..8 (6 independent of 12).
    # Both stored by input k, then output i.
    c36 = []
    for k in range(18):
        for i in range(9, 27):
            c36.append(q(math.cos(math.pi / 72 * (2 * i + 1 + 18) * (2 * k + 1)) / math.sqrt(2), 27))
    out.append(arr("kImdct36", "int32_t", c36, 9))
    c12 = []
    for k in range(6):
        for i in range(3, 9):
            c12.append(q(math.cos(math.pi / 24 * (2 * i + 1 + 6) * (2 * k + 1)) / math.sqrt(2), 27))
    out.append(arr("kImdct12", "int32_t", c12, 6))
    # Windows (Q31) for block types 0, 1, 3 (36 values each) and the short window (12 values).
    w = []
    for bt in (0, 1, 3):
        for i in range(36):
            if bt == 0:
                v = math.sin(math.pi / 36 * (i + 0.5))
            elif bt == 1:
                v = (math.sin(math.pi / 36 * (i + 0.5)) if i < 18 else 1.0 if i < 24
                     else math.sin(math.pi / 12 * (i - 18 + 0.5)) if i < 30 else 0.0)
            else:
                v = (0.0 if i < 6 else math.sin(math.pi / 12 * (i - 6 + 0.5)) if i < 12
                     else 1.0 if i < 18 else math.sin(math.pi / 36 * (i + 0.5)))
            w.append(q(v, 31))
    out.append(arr("kImdctWindowLong", "int32_t", w, 6))
    out.append(arr("kImdctWindowShort", "int32_t",
                   [q(math.sin(math.pi / 12 * (i + 0.5)), 31) for i in range(12)], 6))

    # Intensity stereo factors (Q30): MPEG-1 left factor per position, MPEG-2 2^(-k/4) and 2^(-k/2).
    is1 = []
    for p in range(7):
        t = math.tan(p * math.pi / 12)
        is1.append(q(t / (1 + t), 30) if p < 6 else 1 << 30)
    out.append(arr("kIntensityMpeg1", "int32_t", is1))
    lsf = [q(2 ** (-k / 4.0), 30) for k in range(16)] + [q(2 ** (-k / 2.0), 30) for k in range(16)]
    out.append(arr("kIntensityLsf", "int32_t", lsf, 8))

    # Layers I and II: scale factors 2^(1 - i/3) and layer I sample factors 2^nb / (2^nb - 1), Q28.
    out.append(arr("kScaleFactors", "int32_t", [q(2 ** (1 - i / 3.0), 28) for i in range(63)] + [0], 8))
    out.append(arr("kLayer1Factors", "int32_t",
                   [0, 0] + [q(2 ** nb / (2 ** nb - 1), 28) for nb in range(2, 16)], 8))
    # Layer II quantisation classes: levels, grouped bits per sample, codeword bits, C and D (Q28).
    levels = [3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535]
    out.append("const MpaQuantClass kQuantClasses[17] = {\n")
    for n in levels:
        grouped = {3: (2, 5), 5: (3, 7), 9: (4, 10)}.get(n)
        bits = grouped[1] if grouped else int(math.log2(n + 1))
        nb = 1 << int(math.ceil(math.log2(n)))
        c = nb / n
        # D centres the requantised codes: 1/2^(b-1) with b the bits of one code, and 0.5 for the
        # grouped classes, whose values fill only the lower half of their code range.
        b = int(math.ceil(math.log2(n)))
        dd = 0.5 if grouped else 2.0 ** (1 - b)
        out.append("    {%d, %d, %d, %d, %d},\n" % (n, grouped[0] if grouped else 0, bits,
                                                   q(c, 28), q(dd, 28)))
    out.append("};\n")

    out.append("\n}  // namespace codecpack::mpeg\n")
    tmp = dst + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("".join(out))
    os.replace(tmp, dst)


if __name__ == "__main__":
    main()
