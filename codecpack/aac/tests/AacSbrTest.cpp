// SBR units: frequency band tables (worked cases and invariants over every header the rates allow),
// the ten codebooks, and handcrafted payloads for grids, dequantisation, coupling and header resets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AacDecoder.h"
#include "AacPs.h"
#include "AacSbr.h"
#include "AacSbrTables.h"
#include "BitWriter.h"
#include "SbrCodewordLists.h"

using namespace codecpack::aac;
using aac_test::BitWriter;

namespace {

SbrHeader makeHeader(int start, int stop, int xover, int freqScale, int alterScale, int noiseBands,
                     int limiterBands = 2) {
    SbrHeader h{};
    h.start_freq = static_cast<uint8_t>(start);
    h.stop_freq = static_cast<uint8_t>(stop);
    h.xover_band = static_cast<uint8_t>(xover);
    h.freq_scale = static_cast<uint8_t>(freqScale);
    h.alter_scale = static_cast<uint8_t>(alterScale);
    h.noise_bands = static_cast<uint8_t>(noiseBands);
    h.limiter_bands = static_cast<uint8_t>(limiterBands);
    return h;
}

int derive(const SbrHeader& h, int rateIndex, SbrFreqTables& t) {
    return sbr_derive_tables(h, h.fields(), rateIndex, t);
}

std::vector<int> row(const uint8_t* v, int n) { return std::vector<int>(v, v + n); }

TEST(SbrFrequencyTables, WorkedCases) {
    SbrFreqTables t;
    // 32 kHz output, start 4: k0 = 16; stop 14 doubles it.
    ASSERT_EQ(derive(makeHeader(4, 14, 0, 0, 0, 2), 5, t), 0);
    EXPECT_EQ(t.k0, 16);
    EXPECT_EQ(t.k2, 32);
    EXPECT_EQ(t.n_master, 16);
    EXPECT_EQ(t.kx, 16);
    EXPECT_EQ(t.M, 16);
    EXPECT_EQ(row(t.f_low, t.n_low + 1), (std::vector<int>{16, 18, 20, 22, 24, 26, 28, 30, 32}));
    EXPECT_EQ(t.n_q, 2);  // 2 bands per octave over one octave
    EXPECT_EQ(row(t.f_noise, t.n_q + 1), (std::vector<int>{16, 24, 32}));

    // Steps of two with bs_alter_scale.
    ASSERT_EQ(derive(makeHeader(4, 14, 1, 0, 1, 2), 5, t), 0);
    EXPECT_EQ(t.n_master, 8);
    EXPECT_EQ(t.f_master[0], 16);
    EXPECT_EQ(t.f_master[8], 32);
    EXPECT_EQ(t.kx, 18);  // crossover band 1
    EXPECT_EQ(t.n_high, 7);
    EXPECT_EQ(t.n_low, 4);
    EXPECT_EQ(row(t.f_low, 5), (std::vector<int>{18, 20, 24, 28, 32}));  // odd N_high drops the first step

    // 16 kHz output, start 8: k0 = 24; stop 15 gives 72, limited to 64.
    ASSERT_EQ(derive(makeHeader(8, 15, 0, 0, 0, 0), 8, t), 0);
    EXPECT_EQ(t.k0, 24);
    EXPECT_EQ(t.k2, 64);
    EXPECT_EQ(t.n_master, 40);
}

TEST(SbrFrequencyTables, Refusals) {
    SbrFreqTables t;
    struct Case {
        SbrHeader h;
        int rate;
    } cases[] = {
        {makeHeader(4, 14, 7, 0, 1, 2), 5},   // crossover 7 of 8 master bands leaves one high band
        {makeHeader(15, 14, 1, 0, 0, 2), 5},  // kx 33: beyond the analysis bank
        {makeHeader(4, 14, 0, 0, 0, 2), 9},   // output rate 12 kHz has no SBR tables
        {makeHeader(4, 14, 0, 0, 0, 2), -1},
    };
    EXPECT_EQ(derive(cases[0].h, cases[0].rate, t), 0);
    for (size_t i = 1; i < std::size(cases); ++i) EXPECT_EQ(derive(cases[i].h, cases[i].rate, t), -1) << i;
}

// What the processing relies on in derived tables; empty when all holds.
std::string tableFault(const SbrFreqTables& t) {
    if (t.f_master[0] != t.k0 || t.f_master[t.n_master] != t.k2) return "master ends";
    for (int i = 1; i <= t.n_master; ++i)
        if (t.f_master[i] <= t.f_master[i - 1]) return "master order";
    if (t.kx > 32 || t.kx + t.M > 64) return "range";
    if (t.f_low[0] != t.kx || t.f_low[t.n_low] != t.kx + t.M) return "low ends";
    if (t.n_q < 1 || t.n_q > 5) return "noise count";
    // Narrow ranges may give empty noise bands, never reversed ones.
    for (int q = 1; q <= t.n_q; ++q)
        if (t.f_noise[q] < t.f_noise[q - 1]) return "noise order";
    if (t.f_noise[t.n_q] != t.kx + t.M) return "noise end";
    // Patches fill the high band from the bottom with sources below kx; a last patch narrower than
    // 3 bands is dropped, leaving those bands empty.
    int sum = 0;
    for (int p = 0; p < t.num_patches; ++p) {
        if (t.patch_start[p] < 1 || t.patch_start[p] + t.patch_width[p] > t.kx) return "patch source";
        sum += t.patch_width[p];
    }
    if (sum > t.M || sum < t.M - 2) return "patch cover";
    if (t.f_lim[0] != t.kx || t.f_lim[t.n_l] != t.kx + t.M) return "limiter ends";
    for (int l = 1; l <= t.n_l; ++l)
        if (t.f_lim[l] <= t.f_lim[l - 1]) return "limiter order";
    return {};
}

// Every header the rates allow either is refused or yields tables the processing can rely on.
TEST(SbrFrequencyTables, InvariantsOverAllHeaders) {
    int derived = 0;
    for (int rate = 0; rate <= 8; ++rate)
        for (int start = 0; start < 16; ++start)
            for (int stop = 0; stop < 16; ++stop)
                for (int fs = 0; fs < 4; ++fs)
                    for (int alter = 0; alter < 2; ++alter)
                        for (int xover = 0; xover < 8; xover += 3)
                            for (int lim = 0; lim < 4; ++lim) {
                                SbrFreqTables t;
                                if (derive(makeHeader(start, stop, xover, fs, alter, 2, lim), rate, t) != 0)
                                    continue;
                                ++derived;
                                const std::string fault = tableFault(t);
                                ASSERT_EQ(fault, "") << rate << "/" << start << "/" << stop << "/" << fs
                                                     << "/" << alter << "/" << xover << "/" << lim;
                            }
    EXPECT_GT(derived, 1000);
}

TEST(SbrHuffman, EveryCodewordOfEveryBookDecodes) {
    for (int b = 0; b < 10; ++b) {
        const int count = 2 * sbr_codewords::kLav[b] + 1;
        BitWriter w;
        for (int i = 0; i < count; ++i)
            w.put(sbr_codewords::kBooks[b][i].bits, sbr_codewords::kBooks[b][i].length);
        AacBitReader br;
        br.init(w.bytes().data(), static_cast<int32_t>(w.bytes().size()));
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(sbr_huff_decode(br, kSbrHuffBooks[b]),
                      sbr_codewords::kBooks[b][i].index - sbr_codewords::kLav[b])
                << "book " << b << " index " << i;
        EXPECT_EQ(br.bitsConsumed(), static_cast<int64_t>(w.bitCount()));
    }
}

void putHuff(BitWriter& w, int book, int delta) {
    const auto& cw = sbr_codewords::kBooks[book][delta + sbr_codewords::kLav[book]];
    w.put(cw.bits, cw.length);
}

struct HeaderBits {
    int amp_res = 1, start = 4, stop = 14, xover = 0;
    int freq_scale = 0, alter = 0, noise_bands = 2;
    bool extra2 = false;
    int limiter_gains = 2;
};

void putHeader(BitWriter& w, const HeaderBits& h) {
    w.put(1, 1);
    w.put(h.amp_res, 1);
    w.put(h.start, 4);
    w.put(h.stop, 4);
    w.put(h.xover, 3);
    w.put(0, 2);
    w.put(1, 1);
    w.put(h.extra2 ? 1 : 0, 1);
    w.put(h.freq_scale, 2);
    w.put(h.alter, 1);
    w.put(h.noise_bands, 2);
    if (h.extra2) {
        w.put(2, 2);
        w.put(h.limiter_gains, 2);
        w.put(1, 1);
        w.put(1, 1);
    }
}

// One channel's data with a FIXFIX grid of `envelopes`, constant values, amp_res 1 (3 dB), the
// default tables of putHeader (16 high bands, 8 low, 2 noise bands).
void putChannel(BitWriter& w, int envelopes, int level, int noise, int nHigh = 16, int nQ = 2) {
    w.put(0, 2);  // FIXFIX
    w.put(envelopes == 1 ? 0 : envelopes == 2 ? 1 : 2, 2);
    w.put(1, 1);                                      // high resolution
    for (int l = 0; l < envelopes; ++l) w.put(0, 1);  // frequency deltas
    for (int l = 0; l < (envelopes > 1 ? 2 : 1); ++l) w.put(0, 1);
    for (int q = 0; q < nQ; ++q) w.put(1, 2);  // invf modes
    const bool amp3 = envelopes > 1;
    for (int l = 0; l < envelopes; ++l) {
        w.put(level, amp3 ? 6 : 7);
        for (int k = 1; k < nHigh; ++k) putHuff(w, amp3 ? kSbrFEnv30 : kSbrFEnv15, 0);
    }
    for (int l = 0; l < (envelopes > 1 ? 2 : 1); ++l) {
        w.put(noise, 5);
        for (int k = 1; k < nQ; ++k) putHuff(w, kSbrFEnv30, 0);
    }
}

class SbrPayload : public ::testing::Test {
protected:
    void SetUp() override { s_.reset(sbr_state_create()); }
    int parse(const BitWriter& w, int elementId = kSce, int channels = 1, int type = 13) {
        bytes_ = w.bytes();
        SbrParseInput in{type, bytes_.data(), static_cast<int32_t>(bytes_.size()), 16000, channels, elementId,
                         0};
        return sbr_parse_payload(s_.get(), 0, in);
    }
    BitWriter singlePayload(const HeaderBits* h, int envelopes = 2, int level = 20, int noise = 6) {
        BitWriter w;
        w.put(13, 4);
        if (h)
            putHeader(w, *h);
        else
            w.put(0, 1);
        w.put(0, 1);  // bs_data_extra
        putChannel(w, envelopes, level, noise);
        w.put(0, 1);  // no harmonics
        w.put(0, 1);  // no extended data
        return w;
    }
    struct Deleter {
        void operator()(SbrState* s) const { sbr_state_destroy(s); }
    };
    std::unique_ptr<SbrState, Deleter> s_;
    std::vector<uint8_t> bytes_;
};

TEST_F(SbrPayload, SingleChannelDequantises) {
    HeaderBits h;
    ASSERT_EQ(parse(singlePayload(&h, 2, 20, 6)), 0);
    const SbrFrameData& f = *s_->frame[0];
    EXPECT_EQ(s_->header[0].count, 1);
    EXPECT_EQ(f.L_E, 2);
    EXPECT_EQ(row(f.t_E, 3), (std::vector<int>{0, 16, 32}));
    EXPECT_EQ(f.L_Q, 2);
    EXPECT_EQ(row(f.t_Q, 3), (std::vector<int>{0, 16, 32}));
    for (int l = 0; l < 2; ++l) {
        EXPECT_EQ(f.env_exp[l], 26);  // 2^20 from 3 dB steps, times 64
        for (int k = 0; k < 16; ++k) EXPECT_EQ(f.env_mant[l][k], 1 << 29);
        EXPECT_EQ(f.noise_q[l][0], 1 << 24);  // 2^(6 - 6) = 1.0 in Q24
    }
}

TEST_F(SbrPayload, OneEnvelopeUsesHalfSteps) {
    HeaderBits h;
    ASSERT_EQ(parse(singlePayload(&h, 1, 21, 0)), 0);
    const SbrFrameData& f = *s_->frame[0];
    EXPECT_EQ(f.amp_res, 0);
    EXPECT_EQ(f.env_exp[0], 10 + 6);
    EXPECT_NEAR(f.env_mant[0][0] / double(1 << 29), 1.41421356, 1e-6);
    EXPECT_EQ(f.noise_q[0][0], 0x3FFFFFFF);
}

TEST_F(SbrPayload, PayloadsBeforeTheFirstHeaderAreIgnored) {
    EXPECT_EQ(parse(singlePayload(nullptr)), 0);
    EXPECT_EQ(s_->header[0].count, 0);
}

TEST_F(SbrPayload, ExtensionTypeMustMatch) {
    HeaderBits h;
    EXPECT_NE(parse(singlePayload(&h), kSce, 1, 14), 0);
}

TEST_F(SbrPayload, Grids) {
    HeaderBits h;
    ASSERT_EQ(parse(singlePayload(&h)), 0);
    s_->frame[0]->reset = 0;
    struct Case {
        std::vector<std::pair<uint32_t, int>> bits;
        int result;
        int L_E;
        std::vector<int> borders;
    };
    const Case cases[] = {
        {{{0, 2}, {3, 2}, {1, 1}}, -1, 0, {}},  // FIXFIX with 8 envelopes
        // VARVAR, leading 0, trailing 16, three relative borders at each end: 5 envelopes.
        {{{3, 2},
          {0, 2},
          {0, 2},
          {3, 2},
          {3, 2},
          {0, 2},
          {0, 2},
          {0, 2},
          {0, 2},
          {0, 2},
          {0, 2},
          {0, 3},
          {0, 5}},
         0,
         5,
         {0, 4, 20, 24, 28, 32}},
        // FIXVAR, trailing 18, one relative border of 4 time slots: borders 0, 28, 36.
        {{{1, 2}, {2, 2}, {1, 2}, {1, 2}, {0, 2}, {0, 2}}, 0, 2, {0, 28, 36}},
    };
    for (const Case& c : cases) {
        BitWriter w;
        w.put(13, 4);
        w.put(0, 1);
        w.put(0, 1);
        for (auto [v, n] : c.bits) w.put(v, n);
        // dtdf, invf, envelopes and noise in frequency direction, zero deltas, low resolution.
        if (c.result == 0) {
            for (int l = 0; l < c.L_E; ++l) w.put(0, 1);
            w.put(0, 2);
            w.put(0, 4);
            for (int l = 0; l < c.L_E; ++l) {
                w.put(10, 6);
                for (int k = 1; k < 8; ++k) putHuff(w, kSbrFEnv30, 0);
            }
            for (int l = 0; l < 2; ++l) {
                w.put(10, 5);
                putHuff(w, kSbrFEnv30, 0);
            }
            w.put(0, 2);
        }
        w.put(0, 8);
        EXPECT_EQ(parse(w) == 0 ? 0 : -1, c.result);
        if (c.result == 0) {
            EXPECT_EQ(s_->frame[0]->L_E, c.L_E);
            EXPECT_EQ(row(s_->frame[0]->t_E, c.L_E + 1), c.borders);
        }
    }
}

TEST_F(SbrPayload, HeaderResetRules) {
    HeaderBits h;
    h.extra2 = true;
    ASSERT_EQ(parse(singlePayload(&h)), 0);
    s_->frame[0]->reset = 0;  // the processing clears it once a header is in
    h.limiter_gains = 3;
    ASSERT_EQ(parse(singlePayload(&h)), 0);
    EXPECT_EQ(s_->frame[0]->reset, 0);
    h.stop = 13;
    ASSERT_EQ(parse(singlePayload(&h)), 0);
    EXPECT_EQ(s_->frame[0]->reset, 1);
}

TEST_F(SbrPayload, RefusedHeaderFallsBackToEarlierTables) {
    HeaderBits h;
    ASSERT_EQ(parse(singlePayload(&h)), 0);
    HeaderBits bad = h;
    bad.start = 15;  // k0 = 32, with crossover 1 beyond the analysis bank
    bad.xover = 1;
    ASSERT_EQ(parse(singlePayload(&bad)), 0);
    EXPECT_EQ(s_->header[0].count, 2);
    EXPECT_EQ(s_->header[0].start_freq, 4);
    EXPECT_EQ(s_->tables[0]->k0, 16);

    // A refused first header leaves SBR waiting for the next one.
    s_.reset(sbr_state_create());
    ASSERT_EQ(parse(singlePayload(&bad)), 0);
    EXPECT_EQ(s_->header[0].count, 0);
}

TEST_F(SbrPayload, CoupledPairSplitsLevelsByBalance) {
    HeaderBits h;
    BitWriter w;
    w.put(13, 4);
    putHeader(w, h);
    w.put(0, 1);  // bs_data_extra
    w.put(1, 1);  // coupling
    w.put(0, 2);  // FIXFIX, 1 envelope, high resolution
    w.put(0, 2);
    w.put(1, 1);
    w.put(0, 1);  // dtdf channel 0
    w.put(0, 1);
    w.put(0, 1);  // dtdf channel 1
    w.put(0, 1);
    w.put(0, 4);   // invf
    w.put(40, 7);  // level envelope, 1.5 dB
    for (int k = 1; k < 16; ++k) putHuff(w, kSbrFEnv15, 0);
    w.put(6, 5);
    putHuff(w, kSbrFEnv30, 0);
    w.put(12, 6);  // balance 12 doubled: centre
    for (int k = 1; k < 16; ++k) putHuff(w, kSbrFEnvBal15, 0);
    w.put(6, 5);  // noise balance 12: centre
    putHuff(w, kSbrFEnvBal30, 0);
    w.put(0, 1);
    w.put(0, 1);
    w.put(1, 1);  // extended data: one byte announcing parametric stereo
    w.put(1, 4);
    w.put(2, 2);
    w.put(0, 6);
    BitWriter ok = w;
    ASSERT_NE(parse(w, kCpe, 2), 0);

    // The same pair without the extension decodes; each channel carries half the level.
    BitWriter w2;
    const auto& b = w.bytes();
    const size_t cut = w.bitCount() - 13;
    for (size_t i = 0; i < cut; ++i) w2.putBit((b[i / 8] >> (7 - i % 8)) & 1);
    w2.put(0, 1);
    ASSERT_EQ(parse(w2, kCpe, 2), 0);
    const SbrFrameData& f0 = *s_->frame[0];
    const SbrFrameData& f1 = *s_->frame[1];
    EXPECT_EQ(f0.env_exp[0], f1.env_exp[0]);
    EXPECT_EQ(f0.env_exp[0], 20 + 6 + 1);
    EXPECT_EQ(f0.env_mant[0][3], f1.env_mant[0][3]);
    EXPECT_NEAR(f0.env_mant[0][3] / double(1 << 29), 0.5, 1e-6);
    EXPECT_EQ(f0.noise_q[0][0], f1.noise_q[0][0]);
    EXPECT_NEAR(f0.noise_q[0][0] / double(1 << 24), 1.0, 1e-6);  // 2^(6-6+1) / 2
    (void)ok;
}

}  // namespace

namespace {

// Arbitrary payload bytes after a valid header: every parse ends with a result, never out of bounds
// (the suite runs under AddressSanitizer), and the state stays usable.
TEST(SbrPayloadRobustness, ArbitraryBytesAfterAValidHeader) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(seed >> 24);
    };
    std::unique_ptr<SbrState, void (*)(SbrState*)> s(sbr_state_create(), sbr_state_destroy);
    for (int round = 0; round < 3000; ++round) {
        BitWriter w;
        w.put(13, 4);
        if (round % 3 == 0) {
            w.put(1, 1);
            w.put(next() & 1, 1);
            w.put(next() & 15, 4);
            w.put(next() & 15, 4);
            w.put(next() & 7, 3);
            w.put(0, 2);
            w.put(next() & 3, 2);
            w.put(next(), 5);
            w.put(next(), 6);
        } else {
            w.put(0, 1);
        }
        const int extra = 1 + next() % 40;
        for (int i = 0; i < extra; ++i) w.put(next(), 8);
        const std::vector<uint8_t> b = w.bytes();
        const int element = (round / 7) % 2 ? kCpe : kSce;
        SbrParseInput in{13,
                         b.data(),
                         static_cast<int32_t>(b.size()),
                         round % 5 ? 22050 : 24000,
                         element == kCpe ? 2 : 1,
                         element,
                         round % 11 == 0};
        const int32_t r = sbr_parse_payload(s.get(), 0, in);
        ASSERT_TRUE(r == 0 || r == -1) << r;
        if (s->ps && s->ps->data_available) ps_process_parameters(s->ps);
    }
}

}  // namespace
