#!/usr/bin/env python3
"""Turns tables/aac_ps.json into the fixed-point tables of the parametric-stereo synthesis: mixing
matrices (procedures A and B) in Q30, hybrid filter coefficients and decorrelator phase factors and
all-pass gains in Q31, and the hybrid/QMF band to parameter band map.
"""
import json
import math
import sys

# Fractional delays of the decorrelator: the overall phase factor and one per all-pass link.
FRACT_DELAY = 0.39
LINK_FRACT_DELAY = [0.43, 0.75, 0.347]
LINK_COEF = [0.65143905753106, 0.56471812200776, 0.48954165955695]
# Centre frequencies (in QMF bands) of the ten hybrid bands: the six of band 0, with the negative
# frequencies first, then band 1 and band 2 (two each).
HYBRID_CENTRE = [-3 / 8, -1 / 8, 1 / 8, 3 / 8, 5 / 8, 7 / 8, 5 / 4, 7 / 4, 9 / 4, 11 / 4]
ALLPASS_LAST_QMF = 22
DECAY_CUTOFF = 3
DECAY_SLOPE = 0.05


def q(v, bits):
    return max(-(1 << 31), min((1 << 31) - 1, round(v * (1 << bits))))


def nested(dims, flat, indent):
    """Brace-nested initialiser of a multi-dimensional array from its values in row-major order."""
    if len(dims) == 1:
        lines, line = [], ""
        for v in flat:
            item = "%d, " % v
            if line and len(indent) + len(line) + len(item) > 110:
                lines.append(indent + line.rstrip())
                line = ""
            line += item
        lines.append(indent + line.rstrip())
        return "\n".join(lines)
    step = len(flat) // dims[0]
    if len(dims) == 2 and len(indent) + 8 + 13 * step < 110:
        # Short rows on one line each.
        return "\n".join(indent + "{" + ", ".join(str(v) for v in flat[i * step:(i + 1) * step]) + "},"
                         for i in range(dims[0]))
    rows = []
    for i in range(dims[0]):
        inner = nested(dims[1:], flat[i * step:(i + 1) * step], indent + "    ")
        rows.append(indent + "{\n" + inner + "\n" + indent + "},")
    return "\n".join(rows)


def array(name, ctype, dims, flat):
    count = 1
    for d in dims:
        count *= d
    assert len(flat) == count
    return "extern const %s %s%s = {\n%s\n};\n" % (ctype, name, "".join("[%d]" % d for d in dims),
                                                   nested(dims, flat, "    "))


def mixing(ps):
    out = []
    lin = ps["iid_quant_linear"]
    a = ps["mixing_procedure_A"]
    b = ps["mixing_procedure_B"]
    rho_count = len(ps["icc_quant"]["rho"])
    for res in ("default", "fine"):
        flat = []
        for idx, c in enumerate(lin[res]):
            c1 = math.sqrt(2.0) / math.sqrt(1.0 + c * c)
            c2 = c * c1
            for icc in range(rho_count):
                alpha = a["alpha"][icc]
                beta = a["beta_" + res][idx][icc]
                h = [c2 * math.cos(beta + alpha), c1 * math.cos(beta - alpha),
                     c2 * math.sin(beta + alpha), c1 * math.sin(beta - alpha)]
                flat += [q(v, 30) for v in h]
        out.append(array("kPsMixA" + ("Fine" if res == "fine" else ""), "int32_t",
                         [len(lin[res]), rho_count, 4], flat))
        flat = []
        for idx in range(len(lin[res])):
            for icc in range(rho_count):
                alpha = b["alpha_" + res][idx][icc]
                gamma = b["gamma_" + res][idx][icc]
                r2 = math.sqrt(2.0)
                h = [r2 * math.cos(alpha) * math.cos(gamma), r2 * math.sin(alpha) * math.cos(gamma),
                     -r2 * math.sin(alpha) * math.sin(gamma), r2 * math.cos(alpha) * math.sin(gamma)]
                flat += [q(v, 30) for v in h]
        out.append(array("kPsMixB" + ("Fine" if res == "fine" else ""), "int32_t",
                         [len(lin[res]), rho_count, 4], flat))
    return out


def hybrid(ps):
    g8 = ps["hybrid_filter_prototypes"]["g8_20"]
    g2 = ps["hybrid_filter_prototypes"]["g2_20"]
    assert len(g8) == 13 and len(g2) == 13
    re, im = [], []
    for band in range(8):
        for n in range(13):
            w = 2.0 * math.pi / 8.0 * (band + 0.5) * (n - 6)
            re.append(q(g8[n] * math.cos(w), 31))
            im.append(q(g8[n] * math.sin(w), 31))
    return [array("kPsHybrid8Re", "int32_t", [8, 13], re), array("kPsHybrid8Im", "int32_t", [8, 13], im),
            array("kPsHybrid2", "int32_t", [13], [q(v, 31) for v in g2])]


def decorrelation():
    centres = HYBRID_CENTRE + [k + 0.5 for k in range(3, ALLPASS_LAST_QMF + 1)]
    phi_re, phi_im, link_re, link_im, gains = [], [], [], [], []
    for band, f in enumerate(centres):
        phi_re.append(q(math.cos(-math.pi * FRACT_DELAY * f), 31))
        phi_im.append(q(math.sin(-math.pi * FRACT_DELAY * f), 31))
        qmf = band - 7 if band >= 10 else 0
        slope = 1.0 if qmf <= DECAY_CUTOFF else max(0.0, 1.0 - DECAY_SLOPE * (qmf - DECAY_CUTOFF))
        for m in range(3):
            link_re.append(q(math.cos(-math.pi * LINK_FRACT_DELAY[m] * f), 31))
            link_im.append(q(math.sin(-math.pi * LINK_FRACT_DELAY[m] * f), 31))
            gains.append(q(LINK_COEF[m] * slope, 31))
    n = len(centres)
    return [array("kPsPhiRe", "int32_t", [n], phi_re), array("kPsPhiIm", "int32_t", [n], phi_im),
            array("kPsLinkRe", "int32_t", [n, 3], link_re), array("kPsLinkIm", "int32_t", [n, 3], link_im),
            array("kPsLinkGain", "int32_t", [n, 3], gains)]


def main():
    tables_dir, out_cpp = sys.argv[1], sys.argv[2]
    ps = json.load(open(tables_dir + "/aac_ps.json"))
    k_to_i = ps["k_to_i_20"]
    assert len(k_to_i) == 71 and max(k_to_i) == 19
    parts = ["// Generated from codecpack/aac/tables/aac_ps.json by gen_ps_tables.py; do not edit.",
             '#include "AacPsTables.h"', "", "namespace codecpack::aac {", ""]
    parts += mixing(ps)
    parts += hybrid(ps)
    parts += decorrelation()
    parts.append(array("kPsParBandOf", "uint8_t", [71], k_to_i))
    parts.append("}  // namespace codecpack::aac")
    open(out_cpp, "w").write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
