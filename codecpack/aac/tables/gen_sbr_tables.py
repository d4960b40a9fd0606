#!/usr/bin/env python3
"""Turns the SBR table data (JSON) into C++ source: the ten SBR Huffman codebooks as sorted lists of
32-bit entries (bits 25..31 value index, 20..24 codeword length, 0..19 codeword left-aligned to 20
bits), the start/stop frequency offsets, the log2 table the band derivation uses, the QMF prototype and the noise table in Q31, plus the plain
codeword lists the tests encode with.
"""
import json
import math
import sys

# Codebook order used by the decoder: time then frequency direction for envelope 1.5 dB, balance
# 1.5 dB, envelope 3.0 dB, balance 3.0 dB, then the two time-direction noise codebooks.
BOOKS = ["t_huffman_env_1_5dB", "f_huffman_env_1_5dB", "t_huffman_env_bal_1_5dB", "f_huffman_env_bal_1_5dB",
         "t_huffman_env_3_0dB", "f_huffman_env_3_0dB", "t_huffman_env_bal_3_0dB", "f_huffman_env_bal_3_0dB",
         "t_huffman_noise_3_0dB", "t_huffman_noise_bal_3_0dB"]


PS_BOOKS = ["iid_default_df", "iid_default_dt", "iid_fine_df", "iid_fine_dt", "icc_df", "icc_dt"]


def c_array(name, values, ctype, per_line=8):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return "const %s %s[%d] = {\n%s\n};\n" % (ctype, name, len(values), "\n".join(lines))


def main():
    tables_dir, out_cpp, out_lists = sys.argv[1], sys.argv[2], sys.argv[3]
    huff = json.load(open(tables_dir + "/aac_sbr_huffman.json"))["tables"]
    freq = json.load(open(tables_dir + "/aac_sbr_tables.json"))

    out = ["// Generated from codecpack/aac/tables/aac_sbr_*.json by gen_sbr_tables.py; do not edit.",
           '#include "AacSbrTables.h"', "", "namespace codecpack::aac {", ""]
    names, sizes, longest, lavs = [], [], [], []
    for n, key in enumerate(BOOKS):
        book = huff[key]
        entries = []
        for index, word, length in book["entries"]:
            assert len(word) == length and length <= 20 and index < 128
            entries.append((int(word, 2) << (20 - length), length, index))
        entries.sort()
        packed = ["0x%08Xu" % ((index << 25) | (length << 20) | code) for code, length, index in entries]
        name = "kSbrHuffBook%d" % n
        out.append(c_array(name, packed, "uint32_t"))
        names.append(name)
        sizes.append(len(packed))
        longest.append(max(l for _, l, _ in entries))
        lavs.append(book["lav"])
    out.append("const SbrHuffBook kSbrHuffBooks[10] = {\n" + "\n".join(
        "    {%s, %d, %d, %d}," % (names[i], sizes[i], longest[i], lavs[i]) for i in range(10)) + "\n};\n")

    out.append(c_array("kSbrStartMin", freq["startMin"], "uint8_t", 12))
    out.append(c_array("kSbrStopMin", freq["stopMin"], "uint8_t", 12))
    rows = freq["start_offset_rows"]["offset"]
    out.append("const int8_t kSbrStartOffset[6][16] = {\n" + "\n".join(
        "    {" + ", ".join(map(str, r)) + "}," for r in rows) + "\n};\n")
    # Output-rate index 0..8 (96000 .. 16000) to the start-offset row.
    rates = json.load(open(tables_dir + "/aac_samplerates.json"))["sampling_frequency"]
    by_fs = freq["start_offset_rows"]["row_by_fs"]
    out.append(c_array("kSbrStartRow", [by_fs[str(r)] for r in rates[:9]], "uint8_t", 12))
    stops = freq["stop_offset"]["offset"]
    out.append("const int8_t kSbrStopOffset[12][14] = {\n" + "\n".join(
        "    {" + ", ".join(map(str, r)) + "}," for r in stops) + "\n};\n")
    # log2(k) in Q28 for k = 0..64 (entry 0 unused).
    out.append(c_array("kSbrLog2Q28", [0] + [int(round(math.log2(k) * (1 << 28))) for k in range(1, 65)],
                       "int32_t"))
    # QMF prototype window in Q31.
    proto = json.load(open(tables_dir + "/aac_sbr_qmf.json"))["c"]
    assert len(proto) == 640 and max(abs(v) for v in proto) < 1.0
    out.append(c_array("kSbrQmfPrototypeQ31", [int(round(v * 2147483648.0)) for v in proto], "int32_t"))
    # Noise table V in Q31, real and imaginary parts interleaved (1024 values).
    noise = json.load(open(tables_dir + "/aac_sbr_noise.json"))["V"]
    assert len(noise) == 512 and max(abs(x) for pair in noise for x in pair) < 1.0
    out.append(c_array("kSbrNoiseQ31", [int(round(x * 2147483648.0)) for pair in noise for x in pair], "int32_t"))
    # Parametric-stereo codebooks as binary trees: pairs of signed bytes (next node for bit 0 and bit
    # 1); a negative entry is a leaf holding delta - 31.
    ps = json.load(open(tables_dir + "/aac_ps.json"))["huffman"]
    for key in PS_BOOKS:
        book = ps[key]
        nodes = [[None, None]]
        for index, word, length in book["entries"]:
            node = 0
            for i, bit in enumerate(word):
                b = int(bit)
                if i == len(word) - 1:
                    assert nodes[node][b] is None
                    nodes[node][b] = index - book["offset"] - 31
                else:
                    if nodes[node][b] is None:
                        nodes.append([None, None])
                        nodes[node][b] = len(nodes) - 1
                    node = nodes[node][b]
        assert all(v is not None for n in nodes for v in n) and len(nodes) < 128
        assert all(-128 <= v < 128 for n in nodes for v in n)
        pairs = ["{%d, %d}" % (a, b) for a, b in nodes]
        out.append(c_array("kPsTree_%s" % key, pairs, "int8_t", 8).replace(
            "kPsTree_%s[%d]" % (key, len(nodes)), "kPsTree_%s[%d][2]" % (key, len(nodes))))
    out.append("}  // namespace codecpack::aac")
    open(out_cpp, "w").write("\n".join(out) + "\n")

    lists = ["// Generated from codecpack/aac/tables/aac_sbr_huffman.json by gen_sbr_tables.py; do not edit.",
             "// The SBR codeword lists, for tests that encode with them (decoder book order).",
             "#pragma once", "#include <cstdint>", "", "namespace sbr_codewords {", "",
             "struct Codeword { int32_t index; uint32_t bits; int32_t length; };", ""]
    for n, key in enumerate(BOOKS):
        rows = ["    {%d, 0x%X, %d}," % (i, int(w, 2), l) for i, w, l in huff[key]["entries"]]
        lists.append("inline constexpr Codeword kBook%d[] = {\n%s\n};" % (n, "\n".join(rows)))
    lists.append("inline constexpr const Codeword* kBooks[10] = {%s};" % ", ".join(
        "kBook%d" % n for n in range(10)))
    lists.append("inline constexpr int32_t kLav[10] = {%s};" % ", ".join(str(huff[k]["lav"]) for k in BOOKS))
    ps = json.load(open(tables_dir + "/aac_ps.json"))["huffman"]
    for key in PS_BOOKS:
        rows = ["    {%d, 0x%X, %d}," % (i - ps[key]["offset"], int(w, 2), l) for i, w, l in ps[key]["entries"]]
        lists.append("inline constexpr Codeword kPs_%s[] = {\n%s\n};" % (key, "\n".join(rows)))
    lists.append("\n}  // namespace sbr_codewords")
    open(out_lists, "w").write("\n".join(lists) + "\n")


if __name__ == "__main__":
    main()
