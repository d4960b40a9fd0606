// The band-adaptive writer of the tests.
#include "WmaEnhBandWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace codecpack::wma::test {
namespace {

// Smallest number of bits whose 2^bits reaches n: 5 gives 3, 4 gives 2, and 1 gives 0.
int ceilLog2(int n) {
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    return bits;
}

}  // namespace

// The prefix 0, 10, 110 or 111 picks a payload of 8, 16, 24 or 31 bits, so 300 goes out as 10 and
// then 16 bits. Values must stay below 2^31.
void BandAdaptiveWriter::putEscapeValue(WmaBitWriter& w, uint32_t v) {
    if (v < (1u << 8)) {
        w.put(0, 1);
        w.put(v, 8);
    } else if (v < (1u << 16)) {
        w.put(2, 2);
        w.put(v, 16);
    } else if (v < (1u << 24)) {
        w.put(6, 3);
        w.put(v, 24);
    } else {
        w.put(7, 3);
        // The 31 bits go out in two puts, the upper 24 first and then the low 7.
        w.put(v >> 7, 24);
        w.put(v & 127u, 7);
    }
}

void BandAdaptiveWriter::putCodedRun(WmaBitWriter& w, int32_t run, int runBits) {
    if (run == 0) {
        w.put(0, 1);
    } else if (run <= 4) {
        w.put(2, 2);
        w.put(static_cast<uint32_t>(run - 1), 2);
    } else {
        w.put(6, 3);
        // Runs up to 4 have the short form, so this field starts at 1 for a run of 5; run - 4 has
        // to fit in runBits.
        w.put(static_cast<uint32_t>(run - 4), runBits);
    }
}

// Writes a table choice for one kind (0 quads, 1 pairs, 2 singles, 3 run-level) only when its last
// range no longer covers band_. All ranges start with zero bands, so the first use of a kind
// always writes one.
void BandAdaptiveWriter::choose(WmaBitWriter& w, int kind) {
    if (band_ - start_[kind] < bands_[kind]) return;
    const int32_t bandCount = static_cast<int32_t>(edges_.size()) - 1;
    const int32_t left = bandCount - band_;
    if (left <= 0) {
        ADD_FAILURE() << "a table choice past the last band";
        return;
    }
    // With one or two bands left there is no range field and the choice covers a single band. With
    // 10 left, ceilLog2(9) gives 4 bits, and e is held to 0..9.
    const int n = left <= 2 ? 0 : ceilLog2(left - 1);
    const int p = policy_++;
    const uint32_t all = (p % 4 == 3) ? 1u : 0u;
    const uint32_t set = static_cast<uint32_t>((p * 5 + kind * 3) % 8);
    // A range field of n bits covers 1..2^n bands (and never more than are left).
    const int32_t e = (p / 2) % std::min(left, 1 << n);
    w.put(all, 1);
    w.put(set, 3);
    if (all == 0 && n > 0) w.put(static_cast<uint32_t>(e), n);
    start_[kind] = band_;
    bands_[kind] = all != 0 ? left : (n > 0 ? e : 0) + 1;
    choice_[kind] = static_cast<int32_t>(set);
}

// Moves band_ to the band that holds count_. When count_ is exactly end_, it stays on the band
// ending there instead of stepping past the last one.
void BandAdaptiveWriter::follow() {
    const int32_t bandCount = static_cast<int32_t>(edges_.size()) - 1;
    while (band_ < bandCount) {
        const int32_t upper = edges_[static_cast<size_t>(band_ + 1)];
        if (count_ == end_ ? upper < end_ : upper <= count_) {
            ++band_;
        } else {
            break;
        }
    }
}

void BandAdaptiveWriter::putSingle(WmaBitWriter& w, int32_t v) {
    const int s = choice_[2];
    const int se = wma_single_escape(s);
    if (v < se) {
        t_.single[s]->put(w, v);
    } else if (se == 50 && v < 100) {
        // With an escape of 50, a value of 73 becomes symbol 51 and then 23 in the second table;
        // 130 becomes symbol 50 and then the escape value 30.
        t_.single[s]->put(w, se + 1);
        t_.largeSingle->put(w, v - 50);
    } else {
        t_.single[s]->put(w, se);
        putEscapeValue(w, static_cast<uint32_t>(v - 100));
    }
}

// Tries the chosen table's map, then the shared map of 16 larger pairs, and falls back to two
// singles. Both maps hold a pair packed in nibbles, so 3 and 2 are looked up as 0x32.
void BandAdaptiveWriter::putPair(WmaBitWriter& w, int32_t a, int32_t b) {
    const int s = choice_[1];
    const int pe = wma_pair_escape(s);
    if (a < 16 && b < 16) {
        const uint32_t want = static_cast<uint32_t>(a << 4 | b);
        for (int i = 0; i < pe; ++i) {
            if (t_.pairMaps[static_cast<size_t>(s)][static_cast<size_t>(i)] == want) {
                t_.pair[s]->put(w, i);
                return;
            }
        }
        for (int i = 0; i < 16; ++i) {
            if (t_.largePairMap[static_cast<size_t>(i)] == want) {
                t_.pair[s]->put(w, pe + 1);
                t_.largePair->put(w, i);
                return;
            }
        }
    }
    t_.pair[s]->put(w, pe);
    choose(w, 2);
    putSingle(w, a);
    putSingle(w, b);
}

void BandAdaptiveWriter::putQuad(WmaBitWriter& w, const int32_t m[4]) {
    const int s = choice_[0];
    const int qe = wma_quad_escape(s);
    if (m[0] < 16 && m[1] < 16 && m[2] < 16 && m[3] < 16) {
        const uint32_t want = static_cast<uint32_t>(m[0] << 12 | m[1] << 8 | m[2] << 4 | m[3]);
        for (int i = 0; i < qe; ++i) {
            if (t_.quadMaps[static_cast<size_t>(s)][static_cast<size_t>(i)] == want) {
                t_.quad[s]->put(w, i);
                return;
            }
        }
        for (int i = 0; i < 16; ++i) {
            if (t_.largeQuadMap[static_cast<size_t>(i)] == want) {
                t_.quad[s]->put(w, qe + 1);
                t_.largeQuad->put(w, i);
                return;
            }
        }
    }
    t_.quad[s]->put(w, qe);
    // The choice comes after the escape symbol and before the first pair. band_ does not move
    // inside a vector, so it holds for both pairs.
    choose(w, 1);
    putPair(w, m[0], m[1]);
    putPair(w, m[2], m[3]);
}

// Codes vectors of four until a long enough zero run, then run-level symbols. After each vector or
// symbol, count_ equals idx + zeroRun + 1. Positions and table ranges are not reset here, so a
// writer serves one channel.
std::vector<int32_t> BandAdaptiveWriter::write(WmaBitWriter& w, const std::vector<int32_t>& c) {
    end_ = static_cast<int32_t>(c.size());
    std::vector<int32_t> placed(c.size(), 0);
    int64_t idx = -1;
    int32_t zeroRun = 0;
    bool toRunLevel = false;
    // Positions past the end read as zero, which pads the last vector.
    auto mag = [&](int64_t pos) { return pos < end_ ? std::abs(c[static_cast<size_t>(pos)]) : 0; };
    auto sign = [&](int64_t pos) { return c[static_cast<size_t>(pos)] > 0 ? 1u : 0u; };
    while (!toRunLevel) {
        choose(w, 0);
        if (zeroRun + idx + 1 >= end_) return placed;
        int32_t m[4];
        for (int i = 0; i < 4; ++i) m[i] = mag(count_ + i);
        putQuad(w, m);
        for (int i = 0; i < 4; ++i) {
            if (m[i] != 0) w.put(sign(count_ + i), 1);
        }
        count_ += 4;
        follow();
        for (int i = 0; i < 4; ++i) {
            if (m[i] != 0) {
                idx += zeroRun + 1;
                zeroRun = 0;
                if (idx <= end_ - 1) placed[static_cast<size_t>(idx)] = c[static_cast<size_t>(idx)];
                if (idx >= end_ - 1) return placed;
            } else {
                ++zeroRun;
                // For 1024 coefficients the fifth zero in a row triggers the switch. The rest of
                // the vector is still processed, and its trailing zeros carry over in zeroRun.
                if (zeroRun > (end_ >> 8)) toRunLevel = true;
                // A zero at the second-to-last position already ends the channel, so a nonzero
                // last coefficient in the same vector is written but not reported as placed.
                if (zeroRun + idx + 2 >= end_) return placed;
            }
        }
    }
    for (;;) {
        choose(w, 3);
        const int s = choice_[3];
        int64_t q = idx + zeroRun + 1;
        while (q < end_ && c[static_cast<size_t>(q)] == 0) ++q;
        if (q >= end_) {
            t_.runLevel[s]->put(w, 1);
            return placed;
        }
        const int32_t total = static_cast<int32_t>(q - idx - 1);
        // Zeros already sent in vectors are not sent again: with idx 10, zeroRun 5 and q 20, total
        // is 9 and codeRun is 4.
        const int32_t codeRun = total - zeroRun;
        const int32_t level = std::abs(c[static_cast<size_t>(q)]);
        const auto& runs = t_.runMaps[static_cast<size_t>(s)];
        const auto& levels = t_.levelMaps[static_cast<size_t>(s)];
        bool done = false;
        for (size_t i = 0; i < runs.size() && !done; ++i) {
            if (runs[i] == codeRun && levels[i] == level) {
                // Symbols 0 and 1 are the escape and the end mark, so map entries start at 2.
                t_.runLevel[s]->put(w, static_cast<int>(i) + 2);
                done = true;
            }
        }
        if (!done && s >= 2) {
            const auto& runs2 = t_.run2Maps[static_cast<size_t>(s)];
            const auto& levels2 = t_.level2Maps[static_cast<size_t>(s)];
            for (size_t i = 0; i < runs2.size() && !done; ++i) {
                if (runs2[i] == codeRun && levels2[i] == level) {
                    // The first symbol carries only i % 3 and the second table carries the full
                    // index: entry 7 is threshold + 1, then 7.
                    t_.runLevel[s]->put(w, wma_runlevel_threshold(s) + static_cast<int>(i % 3));
                    t_.runLevel2[s]->put(w, static_cast<int>(i));
                    done = true;
                }
            }
        }
        if (!done) {
            t_.runLevel[s]->put(w, 0);
            putEscapeValue(w, static_cast<uint32_t>(level));
            putCodedRun(w, codeRun, runBits_);
        }
        w.put(sign(q), 1);
        count_ += codeRun + 1;
        follow();
        idx = q;
        zeroRun = 0;
        placed[static_cast<size_t>(q)] = c[static_cast<size_t>(q)];
        // A coefficient in the last position ends the channel without an end mark.
        if (idx >= end_ - 1) return placed;
    }
}

}  // namespace codecpack::wma::test
