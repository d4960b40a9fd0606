// HE-AAC and HE-AAC v2 streams (written by SbrPayloadWriter into ffmpeg's LC frames, and real files
// from Debian source packages) against libavcodec's float decoder: output rate, length, format and
// channels, and the band below the SBR crossover sample by sample. The band above the crossover is
// not compared here: it is bypassed (core bands passed through) until the high band is rebuilt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "AacDecoder.h"
#include "AacPs.h"
#include "AacSbr.h"
#include "AacStreams.h"
#include "BitWriter.h"
#include "Fixtures.h"
#include "HeAacComparison.h"
#include "MediaDemuxer.h"
#include "SbrPayloadWriter.h"
#include "decoder_api.h"

using namespace aac_test;
namespace aac = codecpack::aac;

namespace {

// Low band (below QMF band kx - 1) against the reference: measured 101-104 dB on the written
// streams and the real files, the core alone reaches 95-101 dB; fixed-point QMF banks cost a little.
constexpr double kLowBandPsnrDb = 90.0;
// The reference's high band for envelope level 30 (see HeAacWritten); measured 78.3-82.7 dB: the
// limiter holds gains back where the patched low band is sparse (tones, slow sweeps), so the
// level depends a little on the signal. A misread level or step size moves it by 20 dB or more.
constexpr double kHighBandLevel30Db = 81.0;
constexpr double kHighBandLevelToleranceDb = 4.0;

struct SbrStateDeleter {
    void operator()(aac::SbrState* s) const { aac::sbr_state_destroy(s); }
};
using SbrStatePtr = std::unique_ptr<aac::SbrState, SbrStateDeleter>;

bool lagIsKnown(int lag) { return lag == kHeExpectedLag; }

// ---- The writer, checked against our own parser -------------------------------------------------

// END found from the frame's last set bits sits where the decoder finishes the raw data block.
TEST(SbrPayloadWriter, EndOfEveryEncoderFrameIsFound) {
    for (const char* core :
         {"hecore_mono_22k.aac", "hecore_mono_24k.aac", "hecore_stereo_24k.aac", "lc_stereo_44k.aac"}) {
        const std::vector<Bytes> frames = splitAdts(readFile(core));
        ASSERT_GT(frames.size(), 10u) << core;
        DecoderApi api{};
        rbGetAACDecAPI(&api);
        DecoderHandle h = nullptr;
        ASSERT_EQ(api.create(&h), DEC_OK);
        int32_t adts = 1;
        api.set_param(h, PARAM_AAC_STREAM_FORMAT, &adts);
        std::vector<uint8_t> room(65536);
        for (size_t i = 0; i < frames.size(); ++i) {
            DecBuffer in{};
            in.data = const_cast<uint8_t*>(frames[i].data());
            in.length = static_cast<int32_t>(frames[i].size());
            api.set_input(h, &in);
            DecBuffer out{};
            out.data = room.data();
            out.length = static_cast<int32_t>(room.size());
            AudioFormat fmt{};
            ASSERT_EQ(api.decode(h, &out, &fmt), DEC_OK) << core << " frame " << i;
            const int64_t end = static_cast<aac::AacDecoder*>(h)->reader.bitsConsumed() - 3;
            EXPECT_EQ(SbrPayloadWriter::endBitOfAdtsFrame(frames[i]), end) << core << " frame " << i;
        }
        api.destroy(h);
    }
}

TEST(SbrPayloadWriter, RefusesFramesItCannotExtend) {
    const std::vector<Bytes> frames = splitAdts(readFile("hecore_mono_22k.aac"));
    ASSERT_FALSE(frames.empty());
    const Bytes payload = {0xD0};
    Bytes crc = withCrc(frames[0], 0x1234);
    EXPECT_TRUE(SbrPayloadWriter::insertFill(crc, payload).empty());
    Bytes zeros(frames[0].size(), 0);  // the ADTS header, then a raw block of zeros
    std::copy_n(frames[0].begin(), 7, zeros.begin());
    EXPECT_TRUE(SbrPayloadWriter::insertFill(zeros, payload).empty());
    EXPECT_TRUE(SbrPayloadWriter::insertFill(frames[0], Bytes(270, 0)).empty());
    EXPECT_FALSE(SbrPayloadWriter::insertFill(frames[0], Bytes(269, 0)).empty());
    std::string error;
    EXPECT_TRUE(
        SbrPayloadWriter::writeStream(readFile("exact_51_48k.aac"), SbrStreamOptions{}, &error).empty());
    EXPECT_FALSE(error.empty());
    SbrStreamOptions three;
    three.envelopes = 3;
    EXPECT_FALSE(SbrPayloadWriter(three, 22050, false).valid());
    SbrStreamOptions psPair;
    psPair.ps = true;
    EXPECT_FALSE(SbrPayloadWriter(psPair, 24000, true).valid());
}

// A written fill element carries the payload whole, before END, with the frame length updated.
TEST(SbrPayloadWriter, FillElementWrapsThePayload) {
    const std::vector<Bytes> frames = splitAdts(readFile("hecore_stereo_24k.aac"));
    for (size_t size : {1u, 14u, 15u, 200u}) {
        Bytes payload(size);
        for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(0xD0 + i);
        const Bytes out = SbrPayloadWriter::insertFill(frames[3], payload);
        ASSERT_FALSE(out.empty()) << size;
        EXPECT_EQ(parseAdtsHeader(out.data()).frame_length, static_cast<int>(out.size()));
        const int64_t end = SbrPayloadWriter::endBitOfAdtsFrame(frames[3]);
        EXPECT_EQ(std::memcmp(out.data() + 7, frames[3].data() + 7, static_cast<size_t>(end / 8) - 7), 0);
        // The new END follows the payload.
        EXPECT_EQ(SbrPayloadWriter::endBitOfAdtsFrame(out),
                  end + 3 + 4 + (size >= 15 ? 8 : 0) + 8 * static_cast<int64_t>(size));
    }
}

struct ParseCase {
    const char* name;
    SbrStreamOptions options;
    int coreRate;
    bool pair;
};

SbrStreamOptions with(void (*edit)(SbrStreamOptions&)) {
    SbrStreamOptions o;
    edit(o);
    return o;
}

void PrintTo(const ParseCase& c, std::ostream* os) { *os << std::string(c.name); }

class SbrPayloadRoundTrip : public ::testing::TestWithParam<ParseCase> {};

// Our parser reads back what the writer wrote: header, grid, coded envelope and noise values,
// inverse-filtering modes, coupling balance, and PS indices per band.
TEST_P(SbrPayloadRoundTrip, ParserReadsTheWrittenValues) {
    const ParseCase& c = GetParam();
    const SbrStreamOptions& o = c.options;
    const SbrPayloadWriter w(o, c.coreRate, c.pair);
    ASSERT_TRUE(w.valid()) << w.error();
    SbrStatePtr s(aac::sbr_state_create());
    for (int frame = 0; frame < 3; ++frame) {
        const Bytes p = w.payload(frame == 0, frame == 0);
        const aac::SbrParseInput in{13,         p.data(),       static_cast<int32_t>(p.size()),
                                    c.coreRate, c.pair ? 2 : 1, c.pair ? aac::kCpe : aac::kSce,
                                    0};
        ASSERT_EQ(aac::sbr_parse_payload(s.get(), 0, in), 0) << c.name << " frame " << frame;
        EXPECT_EQ(s->header[0].count, 1);
        EXPECT_EQ(s->tables[0]->kx, w.tables().kx);
        const int amp3 = o.envelopes == 1 ? 0 : o.amp_res;
        for (int ch = 0; ch < (c.pair ? 2 : 1); ++ch) {
            const aac::SbrFrameData& f = *s->frame[ch];
            ASSERT_EQ(f.L_E, o.envelopes);
            ASSERT_EQ(f.L_Q, o.envelopes > 1 ? 2 : 1);
            EXPECT_EQ(f.amp_res, amp3);
            const bool balance = ch == 1 && o.coupling;
            const int bands = o.freq_res ? w.tables().n_high : w.tables().n_low;
            for (int l = 0; l < f.L_E; ++l) {
                EXPECT_EQ(f.freq_res[l], o.freq_res);
                for (int k = 0; k < bands; ++k)
                    ASSERT_EQ(f.env[l][k],
                              balance ? (amp3 ? 12 : 24) : (amp3 ? o.envelope_level / 2 : o.envelope_level))
                        << c.name << " ch " << ch << " env " << l << " band " << k;
            }
            for (int l = 0; l < f.L_Q; ++l)
                for (int k = 0; k < w.tables().n_q; ++k)
                    ASSERT_EQ(f.noise[l][k], balance ? 12 : o.noise_level);
            for (int q = 0; q < w.tables().n_q; ++q) EXPECT_EQ(f.invf_mode[q], o.invf_mode);
        }
        if (o.ps) {
            ASSERT_NE(s->ps, nullptr);
            ASSERT_TRUE(s->ps->header_read && s->ps->data_available) << c.name << " frame " << frame;
            if (o.enable_iid) {
                EXPECT_EQ(s->ps->nr_iid_par, SbrPayloadWriter::psBands(o.iid_mode));
            }
            EXPECT_EQ(s->ps->num_env, o.ps_envelopes);
            aac::ps_process_parameters(s->ps);
            int8_t iid[aac::kPsMaxBands] = {}, icc[aac::kPsMaxBands] = {};
            const int iidBands = SbrPayloadWriter::psBands(o.iid_mode),
                      iccBands = SbrPayloadWriter::psBands(o.icc_mode);
            for (int b = 0; b < iidBands; ++b)
                iid[b] = static_cast<int8_t>(o.iid[std::min<size_t>(b, o.iid.size() - 1)]);
            for (int b = 0; b < iccBands; ++b)
                icc[b] = static_cast<int8_t>(o.icc[std::min<size_t>(b, o.icc.size() - 1)]);
            for (int e = 0; e < s->ps->env_count; ++e) {
                for (int b = 0; o.enable_iid && b < iidBands; ++b)
                    ASSERT_EQ(s->ps->iid[e][b], iid[b]) << c.name << " env " << e << " band " << b;
                for (int b = 0; o.enable_icc && b < iccBands; ++b)
                    ASSERT_EQ(s->ps->icc[e][b], icc[b]) << c.name << " env " << e << " band " << b;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, SbrPayloadRoundTrip,
    ::testing::Values(ParseCase{"mono_defaults", SbrStreamOptions{}, 22050, false},
                      ParseCase{"mono_two_envelopes_high_res", with([](SbrStreamOptions& o) {
                                    o.envelopes = 2;
                                    o.freq_res = 1;
                                    o.envelope_level = 40;
                                    o.noise_level = 3;
                                    o.invf_mode = 1;
                                }),
                                24000, false},
                      ParseCase{"mono_header_extras", with([](SbrStreamOptions& o) {
                                    o.freq_scale = 3;
                                    o.alter_scale = 0;
                                    o.noise_bands = 1;
                                    o.limiter_bands = 1;
                                    o.interpol_freq = 0;
                                    o.xover_band = 1;
                                }),
                                22050, false},
                      ParseCase{"mono_linear_bands", with([](SbrStreamOptions& o) {
                                    o.freq_scale = 0;
                                    o.alter_scale = 0;
                                    o.noise_bands = 3;
                                    o.start_freq = 3;
                                }),
                                22050, false},
                      ParseCase{"pair_independent", with([](SbrStreamOptions& o) { o.envelopes = 4; }), 24000,
                                true},
                      ParseCase{"pair_coupled_one_envelope",
                                with([](SbrStreamOptions& o) { o.coupling = true; }), 24000, true},
                      ParseCase{"pair_coupled_four_envelopes", with([](SbrStreamOptions& o) {
                                    o.coupling = true;
                                    o.envelopes = 4;
                                    o.freq_res = 1;
                                }),
                                22050, true},
                      ParseCase{"ps_no_icc", with([](SbrStreamOptions& o) {
                                    o.ps = true;
                                    o.enable_icc = false;
                                    o.iid = {5, -3};
                                }),
                                24000, false},
                      ParseCase{"ps_no_iid", with([](SbrStreamOptions& o) {
                                    o.ps = true;
                                    o.enable_iid = false;
                                    o.icc = {5, 3};
                                }),
                                24000, false},
                      ParseCase{"ps_20_bands", with([](SbrStreamOptions& o) {
                                    o.ps = true;
                                    o.iid = {-6, -4, -2, 0, 2, 4, 6, 7, -7, 1};
                                    o.icc = {0, 7, 3};
                                }),
                                24000, false},
                      ParseCase{"ps_10_bands_two_envelopes_time_deltas", with([](SbrStreamOptions& o) {
                                    o.ps = true;
                                    o.iid_mode = 0;
                                    o.icc_mode = 0;
                                    o.ps_envelopes = 2;
                                    o.ps_time_deltas = true;
                                    o.iid = {3, -3};
                                    o.icc = {5};
                                }),
                                22050, false},
                      ParseCase{"ps_fine_34_bands_four_envelopes", with([](SbrStreamOptions& o) {
                                    o.ps = true;
                                    o.iid_mode = 5;
                                    o.icc_mode = 2;
                                    o.ps_envelopes = 4;
                                    o.ps_time_deltas = true;
                                    o.iid = {15, -15, 9, 0, -4};
                                    o.icc = {1, 6};
                                }),
                                24000, false}));

// ---- Written streams against the reference ------------------------------------------------------

struct WrittenCase {
    const char* fixture;
    int outRate;
    int ourChannels;  // mode 0: the core's channels, two with parametric stereo
    bool ps;
    // Parametric stereo: the IID indices of the 20 parameter bands as written (CMakeLists.txt) and
    // whether they use the fine quantiser.
    std::vector<int> iid = {};
    bool fineIid = false;
};

void PrintTo(const WrittenCase& c, std::ostream* os) {
    std::string n = c.fixture;
    std::replace(n.begin(), n.end(), '.', '_');
    *os << n;
}

class HeAacWritten : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(HeAacWritten, DecodesAtTwiceTheCoreRateWithTheReferenceLowBand) {
    const WrittenCase& c = GetParam();
    const HeDecoded ours = decodeOursAdts(readFile(c.fixture));
    const HeDecoded ref = decodeReference(codecpack_test::fixturePath(c.fixture));
    ASSERT_TRUE(ref.errors.empty()) << c.fixture;
    // The reference takes the written stream as HE-AAC: twice the core rate. It always delivers two
    // channels from a mono core (it assumes parametric stereo with implicit signalling).
    ASSERT_EQ(ref.rate, c.outRate);
    ASSERT_EQ(ref.channels, 2);

    EXPECT_TRUE(ours.errors.empty()) << c.fixture << std::hex << " first error "
                                     << (ours.errors.empty() ? 0 : ours.errors[0]);
    EXPECT_EQ(ours.rate, c.outRate);
    EXPECT_EQ(ours.channels, c.ourChannels);
    EXPECT_EQ(ours.bits, 16);
    EXPECT_EQ(ours.frames(), ref.frames());
    for (int32_t n : ours.unitSamples) ASSERT_EQ(n, 2048) << c.fixture;
    EXPECT_GT(ours.sbrHeaders, 0);
    ASSERT_GT(ours.kx, 1);

    const std::vector<double> a = ours.channel(0), b = ref.channel(0);
    const int lag = alignmentLag(a, b, 1024);
    EXPECT_TRUE(lagIsKnown(lag)) << c.fixture << " lag " << lag;
    if (!c.ps) {
        for (int ch = 0; ch < ours.channels; ++ch) {
            const LowBandDiff d = compareLowBand(ours.channel(ch), ref.channel(ch), ours.rate, ours.kx, lag);
            std::printf(
                "%s channel %d: lag %d, kx %d, below %.0f Hz: PSNR %.1f dB (RMS %.3f LSB, signal %.0f)\n",
                c.fixture, ch, lag, ours.kx, d.cutoff_hz, d.psnr_db, d.rms, d.signal_rms);
            EXPECT_GT(d.signal_rms, 1000.0);
            EXPECT_GE(d.psnr_db, kLowBandPsnrDb) << c.fixture << " channel " << ch;
            // The reference rebuilds the high band at the written envelope level: every fixture here
            // codes level 30 (45 dB) in every band, which the reference turns into about 81 dB per
            // QMF band (energy per 2048-sample block as qmfBandEnergies measures it; the band at kx
            // also holds the core's skirt and is left out). The level the HF stage must reach.
            // From frame 6 on: the late-header stream has no high band before its frame 5.
            const int from = lag + 6 * 2048;
            const std::vector<double> e = qmfBandEnergies(ref.channel(ch), ref.rate, from);
            const double blocks = static_cast<double>((ref.frames() - static_cast<size_t>(from)) / 2048);
            double meanDb = 0;
            int bands = 0;
            for (int q = ours.fHigh.front() + 1; q < ours.fHigh.back(); ++q, ++bands)
                meanDb += 10 * std::log10(e[q] / blocks + 1);
            meanDb /= std::max(bands, 1);
            std::printf("  reference high band: %.1f dB per QMF band on average over %d bands\n", meanDb,
                        bands);
            EXPECT_NEAR(meanDb, kHighBandLevel30Db, kHighBandLevelToleranceDb)
                << c.fixture << " channel " << ch;
        }
        return;
    }
    // Parametric stereo moves energy between the channels but keeps their sum: per QMF band below
    // the crossover, left plus right carries what the reference's left plus right carries.
    const std::vector<double> a0 = qmfBandEnergies(ours.channel(0), ours.rate),
                              a1 = qmfBandEnergies(ours.channel(1), ours.rate);
    const std::vector<double> b0 = qmfBandEnergies(ref.channel(0), ref.rate, lag),
                              b1 = qmfBandEnergies(ref.channel(1), ref.rate, lag);
    std::vector<double> sa(64), sb(64);
    double strongest = 0;
    for (int k = 0; k < 64; ++k) {
        sa[k] = a0[k] + a1[k];
        sb[k] = b0[k] + b1[k];
        if (k < ours.kx - 1) strongest = std::max(strongest, sb[k]);
    }
    const std::vector<double> db = bandDiffDb(sa, sb, strongest * 1e-4);
    double worst = 0;
    for (int k = 0; k < ours.kx - 1; ++k) worst = std::max(worst, std::fabs(db[k]));
    std::printf("%s: lag %d, kx %d, left+right energy per QMF band below the crossover within %.2f dB\n",
                c.fixture, lag, ours.kx, worst);
    EXPECT_LE(worst, 1.0) << c.fixture;

    // The reference applies the written stereo parameters: its left/right level per QMF band is the
    // level difference of that band's IID index (measured within 1.8 dB; QMF bands at a parameter
    // band border mix the two levels). This is what our stereo synthesis must reproduce.
    // The fine-grid stream codes two envelopes with different levels per frame; its levels are read
    // in blocks that start 6 QMF slots (384 samples) into the frame, where the measured envelope
    // timeline of the reference places each block on whole envelopes.
    const std::vector<double> level = channelLevelDb(ref.channel(0), ref.channel(1), lag + 384);
    double worstIid = 0;
    for (int q = 3; q < ours.kx - 1; ++q) {
        if (sb[q] < strongest * 1e-4) continue;
        const size_t band = static_cast<size_t>(psParameterBand20(q));
        const double expected = psIidDb(c.iid[std::min(band, c.iid.size() - 1)], c.fineIid);
        worstIid = std::max(worstIid, std::fabs(level[q] - expected));
        EXPECT_NEAR(level[q], expected, 2.5) << c.fixture << " QMF band " << q << " parameter band " << band;
    }
    std::printf("%s: reference channel levels follow the written IID within %.2f dB\n", c.fixture, worstIid);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, HeAacWritten,
    ::testing::Values(WrittenCase{"he_mono_22k.aac", 44100, 1, false},
                      WrittenCase{"he_mono_24k_late.aac", 48000, 1, false},
                      WrittenCase{"he_stereo_24k.aac", 48000, 2, false},
                      WrittenCase{"he_stereo_24k_coupled.aac", 48000, 2, false},
                      // Multichannel with a core above 24 kHz: our high band stays
                      // bypassed by design, so only its low band ever compares.
                      WrittenCase{"he_stereo_32k_bypass.aac", 64000, 2, false},
                      WrittenCase{"hev2_mono_24k.aac", 48000, 2, true, {-6, -4, -2, 0,  2,  4,  6, 6, 4, 2,
                                                                        0,  -2, -4, -6, -6, -3, 0, 3, 6, 7}},
                      WrittenCase{"hev2_mono_22k_fine.aac", 44100, 2, true, {10, -10, 5}, true}));

// Frames that carry SBR data before the first SBR header: both decoders deliver the upsampled core
// over the whole band (no tables yet), at twice the rate from the first frame.
TEST(HeAacWrittenFrames, BeforeTheFirstHeaderTheWholeBandIsTheUpsampledCore) {
    const char* fixture = "he_mono_24k_late.aac";  // header first in frame 5
    const HeDecoded ours = decodeOursAdts(readFile(fixture));
    const HeDecoded ref = decodeReference(codecpack_test::fixturePath(fixture));
    ASSERT_EQ(ours.rate, 48000);
    ASSERT_GE(ours.unitSamples.size(), 6u);
    EXPECT_EQ(ours.unitSamples[0], 2048);
    const std::vector<double> a = ours.channel(0), b = ref.channel(0);
    const int lag = alignmentLag(a, b, 1024);
    ASSERT_TRUE(lagIsKnown(lag)) << lag;
    // Frames 1-3 and half of 4 (frame 0 is the filter banks' start; frame 5 is the first with tables,
    // and its regenerated band reaches back into frame 4 through the synthesis bank): the
    // difference over the whole band.
    constexpr size_t kFrom = 2048, kTo = 4 * 2048 + 1024;
    double ed = 0, es = 0;
    for (size_t n = kFrom; n < kTo; ++n) {
        const double d = a[n] - b[n + static_cast<size_t>(lag)];
        ed += d * d;
        es += b[n + static_cast<size_t>(lag)] * b[n + static_cast<size_t>(lag)];
    }
    const double count = static_cast<double>(kTo - kFrom);
    const double rms = std::sqrt(ed / count), psnr = 20 * std::log10(32768.0 / std::max(rms, 1e-9));
    std::printf("%s before the first header, whole band: PSNR %.1f dB (RMS %.3f LSB, signal %.0f)\n", fixture,
                psnr, rms, std::sqrt(es / count));
    EXPECT_GT(es, 0.0);
    EXPECT_GE(psnr, kLowBandPsnrDb);
}

// Input cut anywhere (SBR and PS payloads split across inputs) decodes to the same PCM.
TEST(HeAacWrittenFrames, InputCutAnywhereDecodesTheSame) {
    for (const char* fixture : {"he_stereo_24k_coupled.aac", "hev2_mono_22k_fine.aac"}) {
        const Bytes file = readFile(fixture);
        const HeDecoded whole = decodeOursAdts(file);
        for (size_t maxPiece : {7u, 300u, 2000u}) {
            const HeDecoded cut = decodeOursAdts(file, maxPiece);
            EXPECT_TRUE(cut.errors.empty()) << fixture << " pieces up to " << maxPiece;
            EXPECT_EQ(cut.channels, whole.channels);
            EXPECT_EQ(cut.rate, whole.rate);
            ASSERT_EQ(cut.pcm.size(), whole.pcm.size()) << fixture << " pieces up to " << maxPiece;
            EXPECT_TRUE(cut.pcm == whole.pcm) << fixture << " pieces up to " << maxPiece;
        }
    }
}

// The client's switches: without SBR the stream decodes as its LC core alone, sample for sample;
// without parametric stereo a mono core stays mono at twice the rate.
TEST(HeAacWrittenFrames, SwitchesTurnSbrAndStereoOff) {
    const HeDecoded core = decodeOursAdts(readFile("hecore_stereo_24k.aac"));
    const HeDecoded noSbr = decodeOursAdtsWithout(readFile("he_stereo_24k.aac"), true, false);
    EXPECT_TRUE(noSbr.errors.empty());
    EXPECT_EQ(noSbr.rate, 24000);
    EXPECT_EQ(noSbr.channels, 2);
    EXPECT_EQ(noSbr.kx, -1);
    EXPECT_TRUE(noSbr.pcm == core.pcm);

    const HeDecoded noPs = decodeOursAdtsWithout(readFile("hev2_mono_24k.aac"), false, true);
    const HeDecoded withPs = decodeOursAdts(readFile("hev2_mono_24k.aac"));
    EXPECT_TRUE(noPs.errors.empty());
    EXPECT_EQ(noPs.rate, 48000);
    EXPECT_EQ(noPs.channels, 1);
    EXPECT_EQ(withPs.channels, 2);
    EXPECT_EQ(noPs.frames(), withPs.frames());
    EXPECT_GT(noPs.kx, 1);
}

// ---- Real files -----------------------------------------------------------------------------------

std::string cachedFile(const std::string& relative) {
    const char* cache = std::getenv("CORVO_MEDIA_CACHE");
    if (cache == nullptr || *cache == '\0') return {};
    const std::filesystem::path p = std::filesystem::path(cache) / relative;
    return std::filesystem::exists(p) ? p.string() : std::string();
}

struct RealCase {
    const char* file;  // in the media cache
    bool units;        // MP4 access units with the AudioSpecificConfig, else the ADTS file whole
    int rate;
    int ourChannels;
    size_t frames;  // per channel
    bool silent;    // too quiet for a sample comparison
};

void PrintTo(const RealCase& c, std::ostream* os) {
    std::string n = std::filesystem::path(c.file).filename().string();
    std::replace(n.begin(), n.end(), '.', '_');
    std::replace(n.begin(), n.end(), '-', '_');
    *os << n;
}

class HeAacRealFiles : public ::testing::TestWithParam<RealCase> {};

TEST_P(HeAacRealFiles, DecodeAtTwiceTheCoreRateWithTheReferenceLowBand) {
    const RealCase& c = GetParam();
    const std::string path = cachedFile(c.file);
    if (path.empty())
        GTEST_SKIP() << c.file
                     << " not in the media cache (run scripts/fetch-media.sh, set CORVO_MEDIA_CACHE)";
    testsupport::MediaStream stream;
    ASSERT_TRUE(testsupport::MediaDemuxer::read(path, stream));
    const HeDecoded ours = c.units ? decodeOursUnits(stream.extradata, stream.packets)
                                   : decodeOursAdts(testsupport::readFileBytes(path));
    const HeDecoded ref = decodeReference(path);
    ASSERT_TRUE(ref.errors.empty());
    EXPECT_TRUE(ours.errors.empty()) << std::hex << (ours.errors.empty() ? 0 : ours.errors[0]);
    EXPECT_EQ(ours.rate, c.rate);
    EXPECT_EQ(ref.rate, c.rate);
    EXPECT_EQ(ours.channels, c.ourChannels);
    EXPECT_EQ(ours.frames(), c.frames);
    EXPECT_EQ(ref.frames(), c.frames);
    for (int32_t n : ours.unitSamples) ASSERT_EQ(n, 2048);
    EXPECT_GT(ours.sbrHeaders, 0);
    ASSERT_GT(ours.kx, 1);
    if (c.silent) {
        // Three frames of near-silence (the reference peaks at a few LSB): ours as quiet.
        double peakOurs = 0, peakRef = 0;
        for (double v : ours.pcm) peakOurs = std::max(peakOurs, std::fabs(v));
        for (double v : ref.pcm) peakRef = std::max(peakRef, std::fabs(v));
        EXPECT_LE(peakRef, 16.0);
        EXPECT_LE(peakOurs, 16.0);
        return;
    }
    const std::vector<double> a = ours.channel(0), b = ref.channel(0);
    const int lag = alignmentLag(a, b, 1024);
    EXPECT_TRUE(lagIsKnown(lag)) << lag;
    for (int ch = 0; ch < ours.channels; ++ch) {
        const LowBandDiff d = compareLowBand(ours.channel(ch), ref.channel(ch), ours.rate, ours.kx, lag);
        std::printf("%s channel %d: lag %d, kx %d, below %.0f Hz: PSNR %.1f dB (RMS %.3f LSB, signal %.0f)\n",
                    c.file, ch, lag, ours.kx, d.cutoff_hz, d.psnr_db, d.rms, d.signal_rms);
        EXPECT_GE(d.psnr_db, kLowBandPsnrDb) << c.file << " channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Media, HeAacRealFiles,
    ::testing::Values(
        // Explicit SBR (object type 5) over a mono 8 kHz core, 78 s of real audio.
        RealCase{"libaudio-scan-perl/t/mp4/heaac.mp4", true, 16000, 1, 606 * 2048, false},
        // ADTS with implicit SBR, stereo, cut in the middle of a frame at its start.
        RealCase{"libaudio-scan-perl/t/aac/truncated.aac", false, 44100, 2, 15 * 2048, false},
        RealCase{"libaudio-scan-perl/t/aac/heaac-3frame.aac", false, 48000, 2, 3 * 2048, true},
        // Explicit SBR over a stereo 22.05 kHz core, 32.7 s.
        RealCase{"tracker-miners/tests/functional-tests/test-writeback-data/writeback-test-8.mp4", true,
                 44100, 2, 707 * 2048, false}));

}  // namespace
