// SBR end to end: LC frames made by ffmpeg get a handcrafted SBR fill element (header, FIXFIX grid,
// constant envelope and noise values) inserted before END, and decode at twice the core rate.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AacDecoder.h"
#include "AacFrameDecoder.h"
#include "AacSbr.h"
#include "AacStreams.h"
#include "BitWriter.h"
#include "SbrCodewordLists.h"
#include "SbrCodewordWriter.h"
#include "SbrPayloadWriter.h"
#include "decoder_api.h"

using namespace codecpack::aac;
using namespace aac_test;

using aac_test::putSbrCodeword;

namespace {

// The SBR payload of a mono element: extension type, optional header, one FIXFIX envelope at low
// resolution with constant level, constant noise floors.
Bytes sbrPayload(bool header, const SbrFreqTables& t, bool stereo = false) {
    BitWriter w;
    w.put(13, 4);
    w.put(header ? 1 : 0, 1);
    if (header) {
        w.put(1, 1);  // amp_res
        w.put(5, 4);  // start
        w.put(9, 4);  // stop
        w.put(0, 3);  // crossover
        w.put(0, 2);
        w.put(0, 1);  // defaults: 10 bands per octave, warped, 2 noise bands per octave
        w.put(0, 1);
    }
    w.put(0, 1);  // bs_data_extra
    w.put(0, 2);  // FIXFIX
    w.put(0, 2);  // one envelope
    w.put(0, 1);  // low resolution
    w.put(0, 1);  // frequency deltas
    w.put(0, 1);
    for (int q = 0; q < t.n_q; ++q) w.put(2, 2);
    w.put(30, 7);  // level (1.5 dB steps with one envelope)
    for (int k = 1; k < t.n_low; ++k)
        w.put(sbr_codewords::kBooks[1][60].bits, sbr_codewords::kBooks[1][60].length);
    w.put(8, 5);
    for (int k = 1; k < t.n_q; ++k)
        w.put(sbr_codewords::kBooks[5][31].bits, sbr_codewords::kBooks[5][31].length);
    w.put(0, 1);  // harmonics
    if (!stereo) {
        w.put(0, 1);  // extended data
        w.align();
        return w.bytes();
    }
    // Parametric stereo: a header (20 IID and 20 ICC bands), one envelope of zero deltas.
    BitWriter ps;
    ps.put(1, 1);
    ps.put(1, 1);
    ps.put(1, 3);
    ps.put(1, 1);
    ps.put(1, 3);
    ps.put(0, 1);
    ps.put(0, 1);
    ps.put(1, 2);
    ps.put(0, 1);
    for (int b = 0; b < 20; ++b) putSbrCodeword(ps, sbr_codewords::kPs_iid_default_df, 0);
    ps.put(0, 1);
    for (int b = 0; b < 20; ++b) putSbrCodeword(ps, sbr_codewords::kPs_icc_df, 0);
    const int bytes = static_cast<int>((ps.bitCount() + 2 + 7) / 8);
    w.put(1, 1);
    w.put(bytes, 4);
    w.put(2, 2);
    for (size_t i = 0; i < ps.bitCount(); ++i) w.putBit((ps.bytes()[i / 8] >> (7 - i % 8)) & 1);
    for (size_t i = ps.bitCount() + 2; i < static_cast<size_t>(bytes) * 8; ++i) w.putBit(0);
    w.align();
    return w.bytes();
}

double rms(const std::vector<int16_t>& v, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += double(v[i]) * v[i];
    return std::sqrt(e / double(to - from));
}

TEST(AacSbrStreams, InjectedSbrDecodesAtTwiceTheCoreRate) {
    const std::vector<Bytes> frames = splitAdts(readFile("lc_mono_22k.aac"));
    ASSERT_GT(frames.size(), 10u);
    SbrHeader h{};
    h.start_freq = 5;
    h.stop_freq = 9;
    h.freq_scale = 2;
    h.alter_scale = 1;
    h.noise_bands = 2;
    h.limiter_bands = 2;
    SbrFreqTables t;
    ASSERT_EQ(sbr_derive_tables(h, h.fields(), sbr_rate_index(44100), t), 0);

    // The core alone, and the end of each raw data block.
    FrameDecoder core;
    std::vector<int16_t> corePcm;
    std::vector<Bytes> injected;
    for (size_t i = 0; i < frames.size(); ++i) {
        AudioFormat fmt{};
        ASSERT_EQ(core.frame(frames[i], corePcm, fmt), DEC_OK) << i;
        const int64_t endBit = core.d()->reader.bitsConsumed() - 3;
        injected.push_back(SbrPayloadWriter::insertFillAt(frames[i], endBit, sbrPayload(i % 8 == 0, t)));
    }

    FrameDecoder sbr;
    std::vector<int16_t> pcm;
    for (size_t i = 0; i < injected.size(); ++i) {
        AudioFormat fmt{};
        const size_t before = pcm.size();
        ASSERT_EQ(sbr.frame(injected[i], pcm, fmt), DEC_OK) << i;
        EXPECT_EQ(pcm.size() - before, 2048u) << i;
        EXPECT_EQ(fmt.sample_rate, 44100);
        EXPECT_EQ(fmt.channels, 1);
    }
    ASSERT_NE(sbr.d()->sbr, nullptr);
    EXPECT_GT(sbr.d()->sbr->header[0].count, 0);  // the headers were taken, not ignored
    ASSERT_EQ(pcm.size(), 2 * corePcm.size());
    // The regenerated band is quiet beside the core: the output keeps the core's level at twice its rate.
    const double a = rms(corePcm, 2048, corePcm.size() - 2048);
    const double b = rms(pcm, 4096 + 578, pcm.size() - 4096 + 578);
    ASSERT_GT(a, 100.0);
    EXPECT_NEAR(20 * std::log10(b / a), 0.0, 0.3);
}

// A mono element with a stereo extension delivers two channels; the stereo image itself is not
// rebuilt yet, so both carry the mono signal.
TEST(AacSbrStreams, StereoExtensionDeliversTwoChannels) {
    const std::vector<Bytes> frames = splitAdts(readFile("lc_mono_22k.aac"));
    SbrHeader h{};
    h.start_freq = 5;
    h.stop_freq = 9;
    h.freq_scale = 2;
    h.alter_scale = 1;
    h.noise_bands = 2;
    h.limiter_bands = 2;
    SbrFreqTables t;
    ASSERT_EQ(sbr_derive_tables(h, h.fields(), sbr_rate_index(44100), t), 0);
    FrameDecoder core, sbr;
    std::vector<int16_t> corePcm, pcm;
    for (size_t i = 0; i < 12 && i < frames.size(); ++i) {
        AudioFormat fmt{};
        ASSERT_EQ(core.frame(frames[i], corePcm, fmt), DEC_OK);
        const Bytes f = SbrPayloadWriter::insertFillAt(frames[i], core.d()->reader.bitsConsumed() - 3,
                                                       sbrPayload(i % 8 == 0, t, true));
        const size_t before = pcm.size();
        ASSERT_EQ(sbr.frame(f, pcm, fmt), DEC_OK) << i;
        EXPECT_EQ(fmt.channels, 2);
        EXPECT_EQ(fmt.sample_rate, 44100);
        EXPECT_EQ(pcm.size() - before, 4096u);
    }
    for (size_t n = 0; n + 1 < pcm.size(); n += 2) ASSERT_EQ(pcm[n], pcm[n + 1]) << n;
    EXPECT_GT(rms(pcm, 0, pcm.size()), 100.0);
}

}  // namespace
