// Whole streams of versions 1 and 2 through the exported table, against libavcodec's decoder of the
// same file: the start delay, the sample error where the coefficients are coded, the band energies
// where noise fills them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "WmaAdapter.h"
#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaKernelLevels.h"
#include "WmaKernels.h"
#include "WmaStreamWalk.h"
#include "WmaTestMedia.h"
#include "decoder_adapter.h"

namespace codecpack::wma {
namespace {

using test::AsfFile;
using test::Decoded;
using test::decodeFile;
using test::DecodeOptions;
using test::referenceOf;
using test::WmaMedia;

struct Stats {
    double rms = 0;
    int64_t maxAbs = 0;
    size_t count = 0;
};

// Channel c of ours from frame 0 against the reference from frame `lag` on, over the common range.
Stats compare(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels, int c,
              long lag, long from = 0, long to = 1L << 40) {
    Stats s;
    double sum = 0;
    const long framesOurs = static_cast<long>(ours.size()) / channels;
    const long framesRef = static_cast<long>(ref.size()) / channels;
    for (long i = from; i < framesOurs && i < to; ++i) {
        const long j = i + lag;
        if (j < 0 || j >= framesRef) continue;
        const int a = ours[static_cast<size_t>(i * channels + c)];
        const int b = ref[static_cast<size_t>(j * channels + c)];
        if (std::abs(a) >= 32767 || std::abs(b) >= 32767) continue;  // clipped
        const int64_t d = std::abs(a - b);
        s.maxAbs = std::max(s.maxAbs, d);
        sum += static_cast<double>(d) * static_cast<double>(d);
        ++s.count;
    }
    s.rms = s.count > 0 ? std::sqrt(sum / static_cast<double>(s.count)) : 0;
    return s;
}

std::vector<WmaMedia> standardStreams() {
    std::vector<WmaMedia> all = test::wmaFixtures();
    for (const WmaMedia& m : test::wmaRealFiles())
        if (std::string(m.name).rfind("v2_", 0) == 0) all.push_back(m);
    return all;
}

// What the decoder's set-up makes of the stream: its frame, band layout and noise start.
struct StreamFacts {
    int32_t frameSize = 0;
    int32_t outputFrameSize = 0;
    bool noise = false;
    std::vector<int32_t> edges;  // band edges of a whole-frame subframe, in its bins
    int32_t noiseStartBin = 0;   // of a whole-frame subframe
    int32_t highCutoff = 0;      // of a whole-frame subframe
};

bool factsOf(const WmaMedia& m, const std::string& path, StreamFacts& facts, std::string& error) {
    AsfFile file;
    if (!test::readAsfFile(path, file, error)) return false;
    const test::AsfAudioStream* stream = file.stream(m.stream);
    if (stream == nullptr) return false;
    test::CoreRig rig(test::formatOf(test::headRecordFor(file, *stream)));
    if (rig.build() != kWmaOk || rig.audio() == nullptr) return false;
    const WmaAudioObject& a = *rig.audio();
    facts.frameSize = a.frameSize;
    facts.outputFrameSize = a.outputFrameSize;
    facts.noise = a.noiseSubstitution != 0;
    facts.highCutoff = a.frameHighCutoff;
    facts.edges.assign(a.levelBandEdges.data(), a.levelBandEdges.data() + a.levelBandCounts.data()[0] + 1);
    facts.noiseStartBin =
        std::min(a.frameSize, static_cast<int32_t>(static_cast<float>(a.frameSize) * a.noiseStartFrequency *
                                                       2.0f / static_cast<float>(a.sampleRate) +
                                                   0.5f));
    return true;
}

// The lag of the reference against ours (within one frame) with the least error on channel 0.
long bestLag(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels, int32_t frame) {
    long best = 0;
    double bestRms = 1e30;
    for (long lag = -frame; lag <= frame; ++lag) {
        const Stats s = compare(ours, ref, channels, 0, lag, 0, 8L * frame);
        if (s.count > static_cast<size_t>(frame) && s.rms < bestRms) {
            bestRms = s.rms;
            best = lag;
        }
    }
    return best;
}

// In-place radix-2 FFT of a power-of-two count (double precision).
void spectrum(std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = x[i + k];
                const std::complex<double> v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Band powers of `n` frames of channel c from frame `at` (Hann window), optionally of the difference
// with another stream.
void bandPowers(const std::vector<int16_t>& pcm, int channels, int c, long at, int n,
                const std::vector<int>& edges, std::vector<double>& out,
                const std::vector<int16_t>* minus = nullptr, long minusAt = 0) {
    std::vector<std::complex<double>> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double v = pcm[static_cast<size_t>((at + i) * channels + c)];
        if (minus != nullptr) v -= (*minus)[static_cast<size_t>((minusAt + i) * channels + c)];
        x[static_cast<size_t>(i)] = v * (0.5 - 0.5 * std::cos(2 * M_PI * i / n));
    }
    spectrum(x);
    out.assign(edges.size() - 1, 0.0);
    for (size_t b = 0; b + 1 < edges.size(); ++b)
        for (int k = edges[b]; k < edges[b + 1]; ++k) out[b] += std::norm(x[static_cast<size_t>(k)]);
}

class WmaAgainstReference : public ::testing::TestWithParam<WmaMedia> {};

// Ours against libavcodec: aligned by the lag with the least error within a frame, which must be the
// decoder's start delay (a whole first frame); then sample by sample where the coefficients are
// all coded, and by band energy where noise fills bands.
TEST_P(WmaAgainstReference, MatchesLibavcodecWithinBounds) {
    const WmaMedia& m = GetParam();
    REQUIRE_WMA_MEDIA(path, m);
    Decoded ours;
    std::string error;
    ASSERT_TRUE(decodeFile(m, *path, ours, error)) << error;
    ASSERT_EQ(ours.channels, m.channels);
    std::vector<int16_t> ref;
    ASSERT_TRUE(referenceOf(m, *path, ours.channels, ref, error)) << error;
    StreamFacts facts;
    ASSERT_TRUE(factsOf(m, *path, facts, error)) << error;
    ASSERT_GT(ours.pcm.size(), static_cast<size_t>(4 * facts.frameSize * ours.channels));
    // Every sample the reference gives past our start delay comes out, less the last half frame.
    EXPECT_GE(ours.pcm.size() / ours.channels + facts.outputFrameSize,
              ref.size() / ours.channels - facts.outputFrameSize / 2);

    // A silent stream lines up at every lag: it must simply stay silent.
    if (std::all_of(ref.begin(), ref.end(), [](int16_t v) { return std::abs(v) <= 1; })) {
        EXPECT_TRUE(
            std::all_of(ours.pcm.begin(), ours.pcm.end(), [](int16_t v) { return std::abs(v) <= 1; }));
        return;
    }
    // The decoder drops its start delay, a whole first frame here. libavcodec keeps it in the files
    // ffmpeg wrote and drops the same frame itself in the others.
    const long lag = bestLag(ours.pcm, ref, ours.channels, facts.outputFrameSize);
    EXPECT_EQ(m.package == nullptr ? -lag : facts.outputFrameSize - lag, facts.outputFrameSize)
        << "start delay";
    // In those files the reference's first frame follows its own trim and its last is its flushed
    // tail: both are left out.
    const long begin = m.package == nullptr ? 0 : facts.outputFrameSize;
    const long end = static_cast<long>(ref.size()) / ours.channels - lag -
                     (m.package == nullptr ? 0 : facts.outputFrameSize);

    if (!facts.noise) {
        // Version 1 included: its large normalisation must not cost the transform's precision.
        for (int c = 0; c < ours.channels; ++c) {
            const Stats s = compare(ours.pcm, ref, ours.channels, c, lag, begin, end);
            EXPECT_GT(s.count, ours.pcm.size() / ours.channels / 2);
            EXPECT_LE(s.rms, 0.8) << "channel " << c;
            EXPECT_LE(s.maxAbs, 2) << "channel " << c;
        }
        return;
    }
    // Noise substitution: over 2048-sample windows on the codec's band edges (whole-frame bins
    // mapped to the window's), bands below the noise start keep the coded signal, noise-filled bands
    // their energy.
    constexpr int kWindow = 2048;
    std::vector<int> edges;
    for (int32_t e : facts.edges)
        edges.push_back(static_cast<int>(static_cast<int64_t>(e) * (kWindow / 2) / facts.frameSize));
    const int highCutoff =
        static_cast<int>(static_cast<int64_t>(facts.highCutoff) * (kWindow / 2) / facts.frameSize);
    const int noiseStart =
        static_cast<int>(static_cast<int64_t>(facts.noiseStartBin) * (kWindow / 2) / facts.frameSize);
    const long frames = std::min(static_cast<long>(ours.pcm.size()) / ours.channels, end);
    for (int c = 0; c < ours.channels; ++c) {
        double signal = 0;
        double error = 0;
        std::vector<double> noiseOurs(edges.size() - 1, 0.0);
        std::vector<double> noiseRef(edges.size() - 1, 0.0);
        for (long at = begin; at + kWindow <= frames; at += kWindow) {
            if (at + lag < 0) continue;
            std::vector<double> a;
            std::vector<double> b;
            std::vector<double> d;
            bandPowers(ours.pcm, ours.channels, c, at, kWindow, edges, a);
            bandPowers(ref, ours.channels, c, at + lag, kWindow, edges, b);
            bandPowers(ours.pcm, ours.channels, c, at, kWindow, edges, d, &ref, at + lag);
            for (size_t k = 0; k + 1 < edges.size(); ++k) {
                if (edges[k + 1] <= noiseStart) {
                    signal += b[k];
                    error += d[k];
                } else {
                    noiseOurs[k] += a[k];
                    noiseRef[k] += b[k];
                }
            }
        }
        const double snr = 10 * std::log10(signal / std::max(error, 1e-9));
        EXPECT_GE(snr, 32.0) << "channel " << c << ": coded bands";
        for (size_t k = 0; k + 1 < edges.size(); ++k) {
            // Above the high cut-off the fill has a fixed gain of its own; bands reaching it are left out.
            if (noiseRef[k] <= 0 || edges[k + 1] > highCutoff) continue;
            const double db = 10 * std::log10(std::max(noiseOurs[k], 1e-9) / noiseRef[k]);
            EXPECT_LE(std::abs(db), 1.5)
                << "channel " << c << ", noise band " << edges[k] << ".." << edges[k + 1];
        }
    }
}

// The decoder table over this process's own objects: the library loaded as the outside client loads
// it keeps its own vector level, which wmaSetVectorLevel here does not reach.
DecoderApi inProcessTable() {
    DecoderApi api{};
    fillDecoderApi<WmaAdapter>(&api);
    return api;
}

class WmaVectorLevels : public ::testing::TestWithParam<WmaMedia> {
protected:
    void TearDown() override { wmaSetVectorLevel(cpuVectorLevel()); }
};

// Decoders made at each vector level the processor has give the plain kernels' PCM, bit for bit.
TEST_P(WmaVectorLevels, GiveThePlainKernelsPcm) {
    const WmaMedia& m = GetParam();
    REQUIRE_WMA_MEDIA(path, m);
    std::string error;
    const DecoderApi table = inProcessTable();
    DecodeOptions options;
    options.table = &table;
    ASSERT_EQ(wmaSetVectorLevel(VectorLevel::plain), VectorLevel::plain);
    Decoded plain;
    ASSERT_TRUE(decodeFile(m, *path, plain, error, &options)) << error;
    ASSERT_FALSE(plain.pcm.empty());
    if (cpuVectorLevel() == VectorLevel::plain) GTEST_SKIP() << "no vector paths on this CPU";
    for (VectorLevel level : {VectorLevel::avx2, VectorLevel::avx512}) {
        if (level > cpuVectorLevel()) break;
        ASSERT_EQ(wmaSetVectorLevel(level), level);
        Decoded vector;
        ASSERT_TRUE(decodeFile(m, *path, vector, error, &options)) << error;
        ASSERT_EQ(vector.pcm.size(), plain.pcm.size()) << "level " << static_cast<int>(level);
        size_t differing = 0;
        for (size_t i = 0; i < plain.pcm.size(); ++i) differing += plain.pcm[i] != vector.pcm[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << "level " << static_cast<int>(level);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaVectorLevels, ::testing::ValuesIn(standardStreams()),
                         [](const ::testing::TestParamInfo<WmaMedia>& i) {
                             return std::string(i.param.name);
                         });

// The real stream with the LSP envelope, the one that runs every LPC kernel (envelope, noise bands,
// coded bins with their dither, the cut-off edges), gives at every vector level the PCM the plain
// code has always given: its FNV-1a digest over the 16-bit samples, as the benchmark records it.
TEST(WmaLpcStream, GivesTheRecordedPcmAtEveryLevel) {
    const WmaMedia* media = nullptr;
    for (const WmaMedia& m : test::wmaRealFiles())
        if (std::string(m.name) == "v2_16k_mono_lpc_stream1") media = &m;
    ASSERT_NE(media, nullptr);
    REQUIRE_WMA_MEDIA(path, *media);
    struct Restore {
        ~Restore() { wmaSetVectorLevel(cpuVectorLevel()); }
    } restore;
    auto digestOf = [](const Decoded& d) {
        uint64_t digest = 14695981039346656037ull;
        for (int16_t v : d.pcm) digest = (digest ^ static_cast<uint16_t>(v)) * 1099511628211ull;
        return digest;
    };
    std::string error;
    // The library as the client loads it, at the processor's best level.
    Decoded library;
    ASSERT_TRUE(decodeFile(*media, *path, library, error)) << error;
    EXPECT_EQ(digestOf(library), 0xbc7a0b3b59ac2e12ull)
        << "the library, " << library.pcm.size() << " samples";
    // This process's own objects at each level.
    const DecoderApi table = inProcessTable();
    DecodeOptions options;
    options.table = &table;
    for (VectorLevel level : {VectorLevel::plain, VectorLevel::avx2, VectorLevel::avx512}) {
        if (level > cpuVectorLevel()) break;
        ASSERT_EQ(wmaSetVectorLevel(level), level);
        Decoded d;
        ASSERT_TRUE(decodeFile(*media, *path, d, error, &options)) << error;
        EXPECT_EQ(digestOf(d), 0xbc7a0b3b59ac2e12ull)
            << "level " << static_cast<int>(level) << ", " << d.pcm.size() << " samples";
    }
}

const WmaMedia& fixture(const char* name) {
    for (const WmaMedia& m : test::wmaFixtures())
        if (std::string(m.name) == name) return m;
    throw std::runtime_error(name);
}

// A buffer one sample frame short of a whole frame: the decoder answers -9 and keeps the frame; the
// full buffer then gets it, and the stream comes out exactly as with room to spare.
TEST(WmaOutputCapacity, AFrameThatDoesNotFitWaitsForRoom) {
    const WmaMedia& m = fixture("v2_44k_stereo_128k");
    REQUIRE_WMA_MEDIA(path, m);
    Decoded whole;
    std::string error;
    ASSERT_TRUE(decodeFile(m, *path, whole, error)) << error;
    Decoded cut;
    DecodeOptions options;
    options.shortRoom = 2048 * 2 * 2 - 4;
    ASSERT_TRUE(decodeFile(m, *path, cut, error, &options)) << error;
    EXPECT_GT(options.shortAnswers, 40);
    EXPECT_TRUE(cut.pcm == whole.pcm);
}

// A flush in the middle of the stream and a restart at a later packet: from the second frame on the
// output is libavcodec's decode of the whole file.
TEST(WmaOutputCapacity, AFlushAndARestartInTheMiddleRejoinTheStream) {
    const WmaMedia& m = fixture("v2_44k_stereo_128k");
    REQUIRE_WMA_MEDIA(path, m);
    std::string error;
    Decoded ours;
    DecodeOptions options;
    options.flushAt = 20;
    ASSERT_TRUE(decodeFile(m, *path, ours, error, &options)) << error;
    std::vector<int16_t> ref;
    ASSERT_TRUE(referenceOf(m, *path, ours.channels, ref, error)) << error;
    const int c = ours.channels;
    const long skip = 2 * 2048;  // the first frame after the restart is the overlap's start
    ASSERT_GT(static_cast<long>(ours.pcm.size()) / c, skip + 4096);
    // Where in the whole stream the restarted output lies: the offset whose next 1024 frames agree.
    long found = -1;
    const long frames = static_cast<long>(ref.size()) / c;
    for (long at = 0; at + 1024 < frames && found < 0; ++at) {
        bool same = true;
        for (long i = 0; i < 1024 && same; i += 7)
            same = std::abs(ours.pcm[static_cast<size_t>((skip + i) * c)] -
                            ref[static_cast<size_t>((at + i) * c)]) <= 2;
        if (same) found = at;
    }
    ASSERT_GE(found, 0);
    for (int ch = 0; ch < c; ++ch) {
        const Stats s = compare(ours.pcm, ref, c, ch, found - skip, skip);
        EXPECT_GT(s.count, 20000u);
        EXPECT_LE(s.maxAbs, 2) << "channel " << ch;
        EXPECT_LE(s.rms, 0.8) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaAgainstReference, ::testing::ValuesIn(standardStreams()),
                         [](const ::testing::TestParamInfo<WmaMedia>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace codecpack::wma
