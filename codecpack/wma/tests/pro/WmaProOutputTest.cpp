// Version-3 (Pro) streams decoded to PCM: writer streams whose coefficients look like real spectra,
// decoded through the exported table (and through the core at full channel count and depth), against
// libavcodec's decoder of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "MediaDemuxer.h"
#include "ReferenceDecoder.h"
#include "TempDir.h"
#include "WmaAdapter.h"
#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaKernelLevels.h"
#include "WmaKernels.h"
#include "WmaProWriter.h"
#include "WmaTestMedia.h"
#include "decoder_adapter.h"

namespace codecpack::wma {
namespace {

// Interleaved samples at their own scale (16 or 24 bits) and the channel count.
struct Pcm {
    std::vector<int32_t> samples;
    int channels = 0;
    int bits = 16;
    long frames() const { return channels > 0 ? static_cast<long>(samples.size()) / channels : 0; }
};

int32_t sampleAt(const uint8_t* p, int bytes) {
    if (bytes == 2) return static_cast<int16_t>(p[0] | (p[1] << 8));
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16);
    return static_cast<int32_t>(v << 8) >> 8;
}

// Through the core entry points: every output channel of the layout asked for, at the depth of the
// container (2 bytes: 16 bits; 3 bytes: 24 bits).
bool decodeCore(const test::ProStream& stream, uint32_t outputMask, bool sixteen, Pcm& out,
                std::string& error) {
    test::FormatParams format = test::proFormat(stream.params);
    format.outputOptions = sixteen ? 0x41 : 0x1;
    format.outputChannelMask = outputMask;
    test::CoreRig rig(format);
    if (const int32_t rc = rig.build(); rc != kWmaOk) {
        error = "not built: " + std::to_string(rc);
        return false;
    }
    out.channels = std::popcount(outputMask);
    const int bytes = sixteen || stream.params.bitsPerSample <= 16 ? 2 : 3;
    out.bits = bytes * 8;
    rig.source.bytes = stream.bytes;
    std::vector<uint8_t> pcm(1 << 18);
    for (int calls = 0; calls < 100000; ++calls) {
        const int32_t rc =
            wma_core_decode(&rig.handle, &rig.format, pcm.data(), static_cast<uint32_t>(pcm.size()));
        if (rc == kWmaNoInput) break;
        if (rc != kWmaOk) {
            error = "decode: " + std::to_string(rc);
            return false;
        }
        const size_t n = static_cast<size_t>(rig.format.lastOutputFrames) * static_cast<size_t>(out.channels);
        for (size_t i = 0; i < n; ++i)
            out.samples.push_back(sampleAt(pcm.data() + i * static_cast<size_t>(bytes), bytes));
    }
    return true;
}

// Through the exported table, packet by packet as the player hands them over: 16-bit PCM. With
// `ownObjects`, through a table over this process's objects instead of the loaded library, so that the
// vector level set here applies (the library keeps its own).
bool decodeAdapter(const std::vector<uint8_t>& asf, Pcm& out, std::string& error, bool ownObjects = false) {
    test::AsfFile file;
    if (!test::readAsf(asf, file, error)) return false;
    DecoderApi api = test::wmaApi();
    if (ownObjects) fillDecoderApi<WmaAdapter>(&api);
    DecoderHandle h = nullptr;
    if (api.create(&h) != DEC_OK) return false;
    const WmaHeadData head = test::headRecordFor(file, *file.firstAudio());
    bool ok = api.set_param(h, PARAM_HEAD_DATA, &head) == DEC_OK;
    AudioFormat f{};
    ok = ok && api.get_param(h, PARAM_AUDIO_FORMAT, &f) == DEC_OK;
    out.channels = f.channels;
    out.bits = 16;
    std::vector<uint8_t> buffer(1 << 17);
    for (size_t p = 0; ok && p < file.packets.size(); ++p) {
        std::vector<uint8_t> packet = file.packets[p];
        DecBuffer in{};
        in.data = packet.data();
        in.length = static_cast<int32_t>(packet.size());
        if (api.set_input(h, &in) != DEC_OK) continue;
        for (int calls = 0; calls < 1000; ++calls) {
            DecBuffer o{};
            o.data = buffer.data();
            o.length = static_cast<int32_t>(buffer.size());
            const int32_t rc = api.decode(h, &o, nullptr);
            const size_t n = static_cast<size_t>(std::max(0, o.length)) / 2;
            for (size_t i = 0; i < n; ++i) out.samples.push_back(sampleAt(buffer.data() + 2 * i, 2));
            if (rc == ERR_NEED_INPUT) break;
        }
    }
    api.destroy(h);
    if (!ok) error = "the adapter refused the stream";
    return ok;
}

// libavcodec passes the post-processing matrix over: the stream's (one for every frame) applied to its
// output in double precision, before rounding.
void applyPostMatrix(const test::ProStream& stream, int n, std::vector<double>& samples) {
    const test::ProFrame& first = stream.frames.front();
    std::vector<double> m(static_cast<size_t>(n * n), 0.0);
    if (first.postMatrix == 2) {
        for (int e = 0; e < n * n; ++e)
            m[static_cast<size_t>(e)] = -first.matrixFields[static_cast<size_t>(e)] / 8.0;
    } else if (first.postMatrix == 1 && n == 6) {
        for (int d : {0, 1, 3, 4, 5}) m[static_cast<size_t>(d * 7)] = 1.0;
        m[12] = m[13] = 0.5;
    } else {
        return;
    }
    std::vector<double> in(static_cast<size_t>(n));
    for (size_t f = 0; f + static_cast<size_t>(n) <= samples.size(); f += static_cast<size_t>(n)) {
        double* x = samples.data() + f;
        std::copy(x, x + n, in.begin());
        for (int j = 0; j < n; ++j) {
            double y = 0;
            for (int k = 0; k < n; ++k) y += m[static_cast<size_t>(j * n + k)] * in[static_cast<size_t>(k)];
            x[j] = y;
        }
    }
}

// libavcodec's decoder of the file at `path`, scaled to `bits`, with the post-processing matrix of
// `stream` when one is given.
bool referenceOf(const std::string& path, const test::ProStream* stream, int bits, Pcm& out,
                 std::string& error) {
    testsupport::MediaStream media;
    if (!testsupport::MediaDemuxer::read(path, media, &error)) return false;
    std::vector<float> samples;
    if (!testsupport::ReferenceDecoder::decodeFloat(media, "wmapro", samples, &error)) return false;
    out.channels = media.channels;
    out.bits = bits;
    const double scale = std::ldexp(1.0, bits - 1);
    std::vector<double> wide(samples.begin(), samples.end());
    if (stream != nullptr) applyPostMatrix(*stream, out.channels, wide);
    out.samples.reserve(wide.size());
    for (double s : wide) {
        const double v = std::nearbyint(s * scale);
        out.samples.push_back(static_cast<int32_t>(std::clamp(v, -scale, scale - 1)));
    }
    return true;
}

bool reference(const test::ProStream& stream, int bits, Pcm& out, std::string& error) {
    testsupport::TempDir dir;
    const std::string path = (dir / "stream.wma").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.asf.data()),
               static_cast<std::streamsize>(stream.asf.size()));
    return referenceOf(path, &stream, bits, out, error);
}

struct Stats {
    double rms = 0;
    int64_t maxAbs = 0;
    size_t count = 0;
    double level = 0;  // RMS of the reference over the compared samples
};

// Channel c of ours from frame 0 against the reference from frame `lag`, samples in LSB of 16 bits.
Stats compare(const Pcm& ours, const Pcm& ref, int c, long lag, long to = 1L << 40) {
    Stats s;
    double sum = 0;
    double level = 0;
    const double toSixteen = std::ldexp(1.0, 16 - ours.bits);
    const int64_t top = (int64_t{1} << (ours.bits - 1)) - 1;
    for (long i = 0; i < ours.frames() && i < to; ++i) {
        const long j = i + lag;
        if (j < 0 || j >= ref.frames()) continue;
        const int64_t a = ours.samples[static_cast<size_t>(i * ours.channels + c)];
        const int64_t b = ref.samples[static_cast<size_t>(j * ref.channels + c)];
        if (std::llabs(a) >= top || std::llabs(b) >= top) continue;  // clipped
        const double d = static_cast<double>(a - b) * toSixteen;
        s.maxAbs = std::max<int64_t>(s.maxAbs, static_cast<int64_t>(std::ceil(std::fabs(d))));
        sum += d * d;
        level += static_cast<double>(b) * static_cast<double>(b) * toSixteen * toSixteen;
        ++s.count;
    }
    if (s.count > 0) {
        s.rms = std::sqrt(sum / static_cast<double>(s.count));
        s.level = std::sqrt(level / static_cast<double>(s.count));
    }
    return s;
}

long bestLag(const Pcm& ours, const Pcm& ref, int32_t frame) {
    long best = 0;
    double bestRms = 1e30;
    for (long lag = -2L * frame; lag <= 2L * frame; ++lag) {
        const Stats s = compare(ours, ref, 0, lag, 6L * frame);
        if (s.count > static_cast<size_t>(frame) && s.rms < bestRms) {
            bestRms = s.rms;
            best = lag;
        }
    }
    return best;
}

// Calibrated on the first green run (RMS 0.70..0.72, max 1 LSB of 16 bits; 1.02 and 2 with a
// post-processing matrix, whose fixed-point products round down), then frozen.
constexpr double kRmsBound = 1.1;
constexpr int64_t kMaxBound = 2;
// Rotation matrices are rounded to multiples of 1/256 before use, libavcodec's are not: about 0.2 %
// of the level apart (without that rounding they agree within 1 LSB). Measured RMS up to 1.72, max 33
// at levels near 2500 LSB.
constexpr double kRotationRmsBound = 2.5;
constexpr int64_t kRotationMaxBound = 48;

// The down-mix to front left and right by the speakers' angles: each source panned between its two
// neighbouring outputs (sine/cosine law), rows normalised by the largest row sum, gains rounded to
// three decimals; the low-frequency channel 0.2 / 2.2 to each side and the rest scaled by 2 / 2.2.
std::vector<std::vector<double>> downmixToStereo(uint32_t mask) {
    const double angles[11] = {330, 30, 0, 0, 225, 135, 345, 15, 180, 250, 110};
    std::vector<int> bits;
    for (int b = 0; b < 11; ++b) {
        if ((mask & (1u << b)) != 0) bits.push_back(b);
    }
    std::vector<std::vector<double>> g(2, std::vector<double>(bits.size(), 0.0));
    const double pi = 3.14159265358979323846;
    for (size_t k = 0; k < bits.size(); ++k) {
        if (bits[k] == 3) continue;
        // Outputs sorted: right (30) then left (330). Sector right->left spans 300 degrees, left->right 60.
        const double a = angles[bits[k]];
        if (a > 30 && a <= 330) {
            const double t = (a - 30) / 300 * pi / 2;
            g[1][k] = std::max(std::cos(t), 0.0);
            g[0][k] = std::max(std::sin(t), 0.0);
        } else {
            double d = a - 330;
            while (d < 0) d += 360;
            const double t = d / 60 * pi / 2;
            g[0][k] = std::max(std::cos(t), 0.0);
            g[1][k] = std::max(std::sin(t), 0.0);
        }
    }
    double largest = 0;
    for (const auto& row : g) {
        double sum = 0;
        for (double v : row) sum += v;
        largest = std::max(largest, sum);
    }
    const bool lfe = (mask & 0x8u) != 0;
    for (auto& row : g) {
        for (size_t k = 0; k < bits.size(); ++k) {
            if (bits[k] == 3) {
                row[k] = 0.2 / 2.2;
            } else {
                row[k] = std::trunc(row[k] * 1000 / largest + 0.5) / 1000 * (lfe ? 2 / 2.2 : 1.0);
            }
        }
    }
    return g;
}

struct ProCase {
    test::ProStreamParams params;
    friend std::ostream& operator<<(std::ostream& os, const ProCase& c) { return os << c.params.name; }
};

test::ProStreamParams spectra(const char* name, uint16_t channels, uint32_t mask, uint16_t bits,
                              uint32_t rate, std::vector<int32_t> types, uint32_t seed) {
    test::ProStreamParams s;
    s.name = name;
    s.channels = channels;
    s.channelMask = mask;
    s.bitsPerSample = bits;
    s.sampleRate = rate;
    s.seed = seed;
    s.frames = 12;
    s.spectra = true;
    s.escapes = false;
    s.extension = false;
    s.postMatrix = false;
    s.groupTypes = std::move(types);
    s.sharedTiles = channels > 2;  // every subframe holds every channel: the LFE channel stays alone
    s.bytesPerSecond = 8000u * channels;
    s.blockAlign = channels > 2 ? 8192 : 4096;
    return s;
}

test::ProStreamParams withMatrix(test::ProStreamParams p) {
    p.postMatrix = true;
    return p;
}

std::vector<ProCase> proCases() {
    return {
        {spectra("mono_16_44k", 1, 0x4, 16, 44100, {}, 21)},
        {spectra("stereo_identity", 2, 0x3, 16, 44100, {2}, 22)},
        {spectra("stereo_sum_difference", 2, 0x3, 16, 44100, {1}, 23)},
        {spectra("stereo_48k", 2, 0x3, 16, 48000, {1, 2}, 24)},
        {spectra("stereo_24_96k", 2, 0x3, 24, 96000, {1, 2}, 25)},
        {spectra("three_fixed", 3, 0x7, 16, 44100, {3}, 26)},
        {spectra("three_rotations", 3, 0x7, 16, 44100, {0}, 27)},
        {spectra("five_one_fixed", 6, 0x3F, 16, 48000, {1, 2, 3}, 28)},
        {spectra("five_one_rotations_24", 6, 0x3F, 24, 48000, {0, 1, 2}, 29)},
        {spectra("seven_one_fixed", 8, 0x63F, 16, 44100, {3}, 30)},
        {spectra("eight_all", 8, 0xFF, 16, 44100, {0, 1, 2, 3}, 31)},
        {withMatrix(spectra("stereo_post_matrix", 2, 0x3, 16, 44100, {1, 2}, 32))},
        {withMatrix(spectra("five_one_post_matrix", 6, 0x3F, 16, 48000, {1, 2, 3}, 33))},
    };
}

class WmaProOutput : public ::testing::TestWithParam<ProCase> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(test::writeProStream(GetParam().params, stream_, error)) << error;
        // Seeds for the fuzz entry, as the side-information streams give theirs.
        if (const char* seeds = std::getenv("CODECPACK_WMA_PRO_SEEDS"); seeds != nullptr) {
            std::ofstream(std::string(seeds) + "/pro_spectra_" + GetParam().params.name + ".wma",
                          std::ios::binary)
                .write(reinterpret_cast<const char*>(stream_.asf.data()),
                       static_cast<std::streamsize>(stream_.asf.size()));
        }
    }
    test::ProStream stream_;
};

TEST_P(WmaProOutput, MatchesLibavcodec) {
    const test::ProStreamParams& p = GetParam().params;
    std::string error;
    Pcm ours;
    ASSERT_TRUE(decodeCore(stream_, p.channelMask, false, ours, error)) << error;
    Pcm ref;
    ASSERT_TRUE(reference(stream_, ours.bits, ref, error)) << error;
    ASSERT_EQ(ref.channels, ours.channels);
    test::CoreRig rig(test::proFormat(p));
    ASSERT_EQ(rig.build(), kWmaOk);
    const int32_t frame = rig.audio()->frameSize;
    // libavcodec drops the first frame and keeps no start trim: ours starts `trim` samples in.
    const long lag = bestLag(ours, ref, frame);
    EXPECT_EQ(lag, stream_.frames.front().startTrim - frame);
    if (p.channels <= 2) {
        // The table's 16-bit output is the core's.
        Pcm viaTable;
        ASSERT_TRUE(decodeAdapter(stream_.asf, viaTable, error)) << error;
        Pcm sixteen;
        ASSERT_TRUE(decodeCore(stream_, p.channelMask, true, sixteen, error)) << error;
        EXPECT_EQ(viaTable.samples, sixteen.samples);
    }
    for (int c = 0; c < ours.channels; ++c) {
        const Stats s = compare(ours, ref, c, lag);
        EXPECT_GT(s.count, static_cast<size_t>(frame) * 8) << "channel " << c;
        EXPECT_GT(s.level, 300.0) << "channel " << c << ": the stream is not silent";
        const bool rotations = std::find(p.groupTypes.begin(), p.groupTypes.end(), 0) != p.groupTypes.end();
        EXPECT_LE(s.rms, rotations ? kRotationRmsBound : kRmsBound) << "channel " << c;
        EXPECT_LE(s.maxAbs, rotations ? kRotationMaxBound : kMaxBound) << "channel " << c;
    }
}

// A stream of more than two channels through the table comes out as front left and right: the
// core's full-channel output times the down-mix matrix, computed here in double precision.
TEST_P(WmaProOutput, TheTableFoldsManyChannelsToStereo) {
    const test::ProStreamParams& p = GetParam().params;
    if (p.channels <= 2) GTEST_SKIP() << "one or two channels pass as they are";
    std::string error;
    Pcm all;
    ASSERT_TRUE(decodeCore(stream_, p.channelMask, true, all, error)) << error;
    Pcm stereo;
    ASSERT_TRUE(decodeAdapter(stream_.asf, stereo, error)) << error;
    ASSERT_EQ(stereo.channels, 2);
    ASSERT_EQ(stereo.frames(), all.frames());
    const std::vector<std::vector<double>> m = downmixToStereo(p.channelMask);
    int64_t worst = 0;
    for (long f = 0; f < all.frames(); ++f) {
        for (int o = 0; o < 2; ++o) {
            double y = 0;
            for (int k = 0; k < all.channels; ++k)
                y += m[static_cast<size_t>(o)][static_cast<size_t>(k)] *
                     all.samples[static_cast<size_t>(f * all.channels + k)];
            const double clipped = std::clamp(y, -32768.0, 32767.0);
            const int64_t got = stereo.samples[static_cast<size_t>(f * 2 + o)];
            worst = std::max<int64_t>(worst, std::llabs(static_cast<int64_t>(std::floor(clipped)) - got));
        }
    }
    EXPECT_LE(worst, 1);
}

// Decoders made at each vector level the processor has give the plain kernels' PCM, bit for bit:
// through the core at every channel, at the container's depth and at 16 bits, and, for more than two
// channels, through the table, which mixes them down to stereo.
TEST_P(WmaProOutput, EveryVectorLevelGivesThePlainPcm) {
    const test::ProStreamParams& p = GetParam().params;
    if (cpuVectorLevel() == VectorLevel::plain) GTEST_SKIP() << "no vector paths on this CPU";
    struct Restore {
        ~Restore() { wmaSetVectorLevel(cpuVectorLevel()); }
    } restore;
    std::string error;
    auto decodeAt = [&](VectorLevel level, Pcm& core, Pcm& table) {
        EXPECT_EQ(wmaSetVectorLevel(level), level);
        return decodeCore(stream_, p.channelMask, false, core, error) &&
               decodeCore(stream_, p.channelMask, true, core, error) &&
               (p.channels <= 2 || decodeAdapter(stream_.asf, table, error, true));
    };
    Pcm plainCore;
    Pcm plainTable;
    ASSERT_TRUE(decodeAt(VectorLevel::plain, plainCore, plainTable)) << error;
    ASSERT_FALSE(plainCore.samples.empty());
    for (VectorLevel level : {VectorLevel::avx2, VectorLevel::avx512}) {
        if (level > cpuVectorLevel()) break;
        Pcm core;
        Pcm table;
        ASSERT_TRUE(decodeAt(level, core, table)) << error;
        EXPECT_TRUE(core.samples == plainCore.samples) << "level " << static_cast<int>(level);
        EXPECT_TRUE(table.samples == plainTable.samples) << "level " << static_cast<int>(level);
    }
}

// The real Pro file's base layer (its frequency-extension data passed over, as libavcodec does too).
TEST(WmaRealProOutput, TheBaseLayerMatchesLibavcodec) {
    REQUIRE_WMA_MEDIA(path, test::wmaRealFiles().front());
    std::ifstream in(*path, std::ios::binary);
    const std::vector<uint8_t> asf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    Pcm ours;
    ASSERT_TRUE(decodeAdapter(asf, ours, error)) << error;
    Pcm ref;
    ASSERT_TRUE(referenceOf(*path, nullptr, 16, ref, error)) << error;
    ASSERT_EQ(ours.channels, 2);
    ASSERT_EQ(ref.channels, 2);
    // The file's start trim is one frame: what libavcodec drops by itself.
    EXPECT_EQ(bestLag(ours, ref, 2048), 0);
    const long lag = 0;
    for (int c = 0; c < 2; ++c) {
        const Stats s = compare(ours, ref, c, lag);
        EXPECT_GT(s.count, 2048u * 10) << "channel " << c;
        EXPECT_LE(s.rms, kRmsBound) << "channel " << c;
        EXPECT_LE(s.maxAbs, kMaxBound) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaProOutput, ::testing::ValuesIn(proCases()),
                         [](const ::testing::TestParamInfo<ProCase>& info) {
                             return info.param.params.name;
                         });

}  // namespace
}  // namespace codecpack::wma
