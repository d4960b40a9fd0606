// Pure-lossless subframes of version-3 streams end to end: known PCM coded as raw subframes, through
// the first-order predictor or through LPC, with Rice residues, a step and the output shift, in
// frames written by the Pro writer; the decoder must give the PCM back exactly, through the core at
// the source's width and channels and through the exported table.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaProWriter.h"
#include "WmaTestMedia.h"
#include "decoder_api.h"

namespace codecpack::wma {
namespace {

enum class Coding { raw, firstOrder, lpc, unpredicted, mixed };

struct PureCase {
    const char* name;
    uint16_t channels;
    uint32_t mask;
    uint16_t bits;
    Coding coding;
    int32_t step = 1;            // with a step above 1 the source is made of its multiples
    bool silentChannel = false;  // the last channel is silence, sent as not coded
    bool varyTiles = false;      // channels split their frames differently
};

void PrintTo(const PureCase& c, std::ostream* os) { *os << c.name; }

struct PureLosslessStreamBits {
    std::vector<uint8_t> v;
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>((value >> i) & 1u));
    }
};

inline uint32_t pureLosslessStreamU32(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t pureLosslessStreamS32(uint32_t v) { return static_cast<int32_t>(v); }

// How one subframe is coded: what every channel of it shares.
struct SubframeCoding {
    bool raw = false;
    bool lpcOn = false;
    int32_t order = 0;
    int32_t scaling = 0;
    int32_t intBits = 1;
    int32_t a = 0;  // first-order predictor, Q6
    int32_t step = 1;
};

// The residues of one channel: the decoder rebuilds t (twice the PCM) from step x these values
// through the subframe's predictor, so each value is what is left of t once the predictor's share
// of the samples before it is taken off, divided by the step.
std::vector<int32_t> residuesOf(const std::vector<int32_t>& t, const SubframeCoding& k, bool option100,
                                const std::vector<int32_t>& coefs) {
    const size_t n = t.size();
    std::vector<int32_t> x(n);
    for (size_t i = 0; i < n; ++i) {
        int32_t predicted = 0;
        if (option100 && k.lpcOn) {
            const size_t head = std::min(static_cast<size_t>(k.order), n);
            if (i < head) {
                if (i == 1) predicted = t[0];
                if (i >= 2)
                    predicted = pureLosslessStreamS32(2u * pureLosslessStreamU32(t[i - 1]) -
                                                      pureLosslessStreamU32(t[i - 2]));
            } else {
                uint32_t s = 0;
                for (int32_t j = 0; j < k.order; ++j)
                    s += pureLosslessStreamU32(coefs[static_cast<size_t>(j)]) *
                         pureLosslessStreamU32(t[i - 1 - static_cast<size_t>(j)]);
                predicted = -(pureLosslessStreamS32(s) >> k.scaling);
            }
        } else if (!option100 && i > 0) {
            predicted =
                pureLosslessStreamS32(pureLosslessStreamU32(t[i - 1]) * pureLosslessStreamU32(k.a) + 32u) >>
                6;
        }
        const int32_t d =
            pureLosslessStreamS32(pureLosslessStreamU32(t[i]) - pureLosslessStreamU32(predicted));
        if (d % k.step != 0) throw std::runtime_error("the step does not divide a residue");
        x[i] = d / k.step;
    }
    return x;
}

void putChannel(PureLosslessStreamBits& b, const std::vector<int32_t>& pcm, const SubframeCoding& k,
                bool option100, int32_t bps, const std::vector<int32_t>& coefs) {
    const uint32_t mask = (1u << bps) - 1u;
    if (k.raw) {
        for (int32_t v : pcm) b.put(pureLosslessStreamU32(v) & mask, bps);
        return;
    }
    if (option100 && k.lpcOn) {
        const int32_t width = k.scaling + k.intBits;
        for (int32_t j = 0; j < k.order; ++j)
            b.put(pureLosslessStreamU32(coefs[static_cast<size_t>(j)]) & ((1u << width) - 1u), width);
    }
    std::vector<int32_t> t(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) t[i] = 2 * pcm[i];
    const std::vector<int32_t> x = residuesOf(t, k, option100, coefs);
    std::vector<uint32_t> u;
    uint64_t sum = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        u.push_back(x[i] >= 0 ? 2u * pureLosslessStreamU32(x[i]) : 2u * pureLosslessStreamU32(-x[i]) - 1u);
        sum += u.back();
    }
    const uint32_t mean = u.empty() ? 0 : static_cast<uint32_t>(sum / u.size());
    const int32_t rice = std::clamp(static_cast<int32_t>(std::bit_width(mean)) - 1, 0, bps);
    b.put(static_cast<uint32_t>(rice), 5);
    b.put((pureLosslessStreamU32(x[0]) >> bps) & 1u, 1);  // the first sample has one bit more than the PCM
    b.put(pureLosslessStreamU32(x[0]) & mask, bps);
    for (uint32_t v : u) {
        const uint32_t q = v >> rice;
        if (q >= (1u << (bps + 1))) throw std::runtime_error("a residue too large for its Rice code");
        for (uint32_t i = 0; i < q; ++i) b.put(1, 1);
        b.put(0, 1);
        if (rice > 0) b.put(v & ((1u << rice) - 1u), rice);
    }
}

struct Written {
    test::ProStream stream;
    std::vector<std::vector<int32_t>> source;  // per channel
};

// The source: a tone and noise per channel, of `bits` bits, multiples of `step` / gcd(step, 2) so
// that a step above 1 still codes it exactly, and a last silent channel when asked.
std::vector<std::vector<int32_t>> makeSource(const PureCase& c, size_t length, std::mt19937& random) {
    std::vector<std::vector<int32_t>> out(c.channels, std::vector<int32_t>(length, 0));
    const double top = std::ldexp(1.0, c.bits - 1) - 1;
    const int32_t unit = c.step % 2 == 0 ? c.step / 2 : c.step;
    std::normal_distribution<double> pureLosslessStreamNoise(0.0, top / 200);
    for (int32_t ch = 0; ch < c.channels; ++ch) {
        if (c.silentChannel && ch + 1 == c.channels) continue;
        for (size_t i = 0; i < length; ++i) {
            double v = 0.6 * top * std::sin(0.013 * static_cast<double>(i) * (ch + 1)) +
                       pureLosslessStreamNoise(random);
            if (i % 977 < 3) v = (i % 2 == 0 ? top : -top - 1);  // full-scale clicks
            const int32_t s = static_cast<int32_t>(std::clamp(v, -top - 1, top));
            out[static_cast<size_t>(ch)][i] = s / unit * unit;
        }
    }
    return out;
}

// Damage written into the second frame's first subframe.
enum class Damage { none, arithmetic, lpcScaling, riceParameter };

Written writeStream(const PureCase& c, uint32_t seed, Damage damage = Damage::none,
                    uint32_t blockAlign = 16384) {
    test::ProStreamParams params;
    params.name = c.name;
    params.channels = c.channels;
    params.channelMask = c.mask;
    params.bitsPerSample = c.bits;
    const bool option100 = c.coding == Coding::lpc || c.coding == Coding::unpredicted;
    // Small packets cannot carry a frame's length in their offset-sized field: frames go without it.
    params.encodeOptions =
        static_cast<uint16_t>((blockAlign < 16384 ? 0xA0 : 0xE0) | (option100 ? 0x100 : 0));
    params.blockAlign = blockAlign;
    params.bytesPerSecond = 200000;
    params.seed = seed;
    test::CoreRig rig(test::proFormat(params));
    if (rig.build() != kWmaOk) throw std::runtime_error("no decoder for the layout");
    const int32_t frameSize = rig.audio()->frameSize;
    const int32_t sourceFrames = 4;
    std::mt19937 random(seed);
    Written w;
    w.source = makeSource(c, static_cast<size_t>(sourceFrames * frameSize), random);
    std::vector<test::ProFrame> frames;
    for (int32_t fi = 0; fi <= sourceFrames; ++fi) {
        test::ProFrame f;
        // Tiles: the whole frame, halves, or a quarter, a quarter and a half.
        const std::vector<std::vector<int32_t>> shapes = {
            {frameSize}, {frameSize / 2, frameSize / 2}, {frameSize / 4, frameSize / 4, frameSize / 2}};
        // The last frame is one subframe: the end trim then cuts exactly its samples.
        const bool last = fi == sourceFrames;
        const std::vector<int32_t>& common = last ? shapes[0] : shapes[random() % shapes.size()];
        f.shared = !c.varyTiles || last;
        for (int32_t ch = 0; ch < c.channels; ++ch)
            f.tiles.push_back(f.shared ? common : shapes[static_cast<size_t>(ch + fi) % shapes.size()]);
        // Output starts at the first frame's first sample and ends with the source: the frame after
        // it only completes the source's last samples.
        if (fi == 0) f.startTrim = frameSize / 2;
        if (fi == sourceFrames) f.endTrim = frameSize / 2;
        // The decoder's subframe order: the lowest position first, with its first channel's size.
        std::vector<int32_t> pos(c.channels, 0), next(c.channels, 0);
        for (;;) {
            int32_t lowest = frameSize, size = 0;
            for (int32_t ch = 0; ch < c.channels; ++ch) {
                const auto& tiles = f.tiles[static_cast<size_t>(ch)];
                if (next[static_cast<size_t>(ch)] < static_cast<int32_t>(tiles.size()) &&
                    pos[static_cast<size_t>(ch)] < lowest) {
                    lowest = pos[static_cast<size_t>(ch)];
                    size = tiles[static_cast<size_t>(next[static_cast<size_t>(ch)])];
                }
            }
            if (size == 0) break;
            std::vector<int32_t> list;
            for (int32_t ch = 0; ch < c.channels; ++ch) {
                const auto& tiles = f.tiles[static_cast<size_t>(ch)];
                if (next[static_cast<size_t>(ch)] < static_cast<int32_t>(tiles.size()) &&
                    pos[static_cast<size_t>(ch)] == lowest &&
                    tiles[static_cast<size_t>(next[static_cast<size_t>(ch)])] == size)
                    list.push_back(ch);
            }
            SubframeCoding k;
            Coding coding = c.coding;
            if (coding == Coding::mixed) coding = random() % 2 == 0 ? Coding::raw : Coding::firstOrder;
            k.raw = coding == Coding::raw;
            k.lpcOn = coding == Coding::lpc;
            k.step = k.raw ? 1 : c.step;
            if (k.lpcOn) {
                k.order = 1 + static_cast<int32_t>(random() % 12);
                k.scaling = 10;
                k.intBits = 3;
            }
            k.a = c.step > 1 ? 0 : static_cast<int32_t>(random() % 64);
            test::ProSubframe s;
            s.size = size;
            const bool damaged = fi == 1 && f.subframes.empty() ? damage != Damage::none : false;
            PureLosslessStreamBits b;
            b.put(damaged && damage == Damage::arithmetic ? 1 : 0, 1);  // arithmetic coded?
            b.put(k.raw ? 1 : 0, 1);
            std::vector<bool> coded;
            for (int32_t ch : list) {
                coded.push_back(!(c.silentChannel && ch + 1 == c.channels));
                b.put(coded.back() ? 1 : 0, 1);
            }
            if (option100) b.put(k.lpcOn ? 1 : 0, 1);
            if (option100 && k.lpcOn) {
                b.put(static_cast<uint32_t>(k.order - 1), 5);
            } else if (!k.raw) {
                b.put(static_cast<uint32_t>(k.a), 6);
            }
            if (option100 && k.lpcOn) {
                b.put(static_cast<uint32_t>(damaged && damage == Damage::lpcScaling ? 13 : k.scaling), 4);
                b.put(static_cast<uint32_t>(k.intBits - 1), 3);
            }
            if (!k.raw) b.put(static_cast<uint32_t>(k.step - 1), 8);
            for (size_t i = 0; i < list.size(); ++i) b.put(0, 1);  // no scale factors
            for (size_t i = 0; i < list.size(); ++i) {
                const int32_t ch = list[i];
                test::ProChannel pc;
                pc.index = ch;
                pc.coded = coded[i];
                s.channels.push_back(pc);
                if (!coded[i]) continue;
                std::vector<int32_t> pcm(static_cast<size_t>(size), 0);
                const size_t at = static_cast<size_t>(fi * frameSize + pos[static_cast<size_t>(ch)]);
                if (fi < sourceFrames)
                    std::copy_n(w.source[static_cast<size_t>(ch)].begin() + static_cast<std::ptrdiff_t>(at),
                                size, pcm.begin());
                // A second-order predictor with a little of each later tap.
                std::vector<int32_t> coefs(static_cast<size_t>(k.order));
                for (int32_t j = 0; j < k.order; ++j)
                    coefs[static_cast<size_t>(j)] = (j == 0   ? -2048
                                                     : j == 1 ? 1024
                                                              : 0) +
                                                    static_cast<int32_t>(random() % 64) - 32;
                const size_t start = b.v.size();
                putChannel(b, pcm, k, option100, c.bits, coefs);
                if (damaged && damage == Damage::riceParameter && !k.raw) {
                    // The Rice parameter's five bits follow the LPC coefficients: one above the width.
                    const size_t at =
                        start +
                        (option100 && k.lpcOn ? static_cast<size_t>(k.order * (k.scaling + k.intBits)) : 0);
                    for (int bit = 0; bit < 5; ++bit)
                        b.v[at + static_cast<size_t>(bit)] =
                            static_cast<uint8_t>(((c.bits + 1) >> (4 - bit)) & 1);
                }
            }
            s.pureLosslessBits = std::move(b.v);
            for (int32_t ch : list) {
                pos[static_cast<size_t>(ch)] += size;
                ++next[static_cast<size_t>(ch)];
            }
            f.subframes.push_back(std::move(s));
        }
        frames.push_back(std::move(f));
    }
    std::string error;
    if (!test::writeProFrames(params, std::move(frames), w.stream, error)) throw std::runtime_error(error);
    return w;
}

// Through the core at the source's width (3-byte containers above 16 bits) and channels.
std::vector<int32_t> pureLosslessStreamDecodeCore(const Written& w) {
    test::FormatParams format = test::proFormat(w.stream.params);
    format.outputOptions = 0x1;
    test::CoreRig rig(format);
    std::vector<int32_t> out;
    EXPECT_EQ(rig.build(), kWmaOk);
    rig.source.bytes = w.stream.bytes;
    std::string error;
    EXPECT_TRUE(test::decodeSource(rig, w.stream.params.channels, w.stream.params.bitsPerSample <= 16 ? 2 : 3,
                                   out, error))
        << error;
    return out;
}

// Through the exported table, packet by packet, as a client: 16-bit output of at most two channels.
std::vector<int32_t> pureLosslessStreamDecodeTable(const Written& w, int& channels) {
    test::Decoded decoded;
    std::string error;
    EXPECT_TRUE(test::decodeAsf(w.stream.asf, decoded, error)) << error;
    channels = decoded.channels;
    return {decoded.pcm.begin(), decoded.pcm.end()};
}

std::vector<int32_t> pureLosslessStreamInterleaved(const std::vector<std::vector<int32_t>>& source,
                                                   int32_t shift = 0) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < source[0].size(); ++i)
        for (const auto& channel : source) out.push_back(channel[i] >> shift);
    return out;
}

std::string pureLosslessStreamFirstDifference(const std::vector<int32_t>& a, const std::vector<int32_t>& b,
                                              int channels) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return "first difference at frame " + std::to_string(i / static_cast<size_t>(channels)) +
                   " channel " + std::to_string(i % static_cast<size_t>(channels)) + ": " +
                   std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    }
    return a.size() == b.size() ? ""
                                : "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

const PureCase kCases[] = {
    {"stereo_16_first_order", 2, 3, 16, Coding::firstOrder},
    {"stereo_16_raw", 2, 3, 16, Coding::raw},
    {"stereo_16_raw_and_predicted_by_turns", 2, 3, 16, Coding::mixed, 1, false, true},
    {"mono_24_first_order", 1, 4, 24, Coding::firstOrder},
    {"stereo_24_lpc", 2, 3, 24, Coding::lpc},
    {"stereo_16_lpc_channels_apart", 2, 3, 16, Coding::lpc, 1, false, true},
    {"stereo_16_step_4", 2, 3, 16, Coding::firstOrder, 4},
    {"stereo_16_unpredicted_step_3", 2, 3, 16, Coding::unpredicted, 3},
    {"five_one_16_lpc_silent_last", 6, 0x3F, 16, Coding::lpc, 1, true},
    {"quad_24_mixed", 4, 0x33, 24, Coding::mixed},
};

class WmaPureLosslessStreams : public ::testing::TestWithParam<PureCase> {};

TEST_P(WmaPureLosslessStreams, GiveTheSourcePcmBackThroughTheCore) {
    const PureCase& c = GetParam();
    const Written w = writeStream(c, 7 + c.channels * 3 + c.bits);
    // Seeds for the fuzz entry, as the other writers' streams give theirs (codecpack/fuzz/make_seeds.py).
    if (const char* seeds = std::getenv("CODECPACK_WMA_PRO_SEEDS"); seeds != nullptr) {
        std::ofstream(std::string(seeds) + "/pure_lossless_" + c.name + ".wma", std::ios::binary)
            .write(reinterpret_cast<const char*>(w.stream.asf.data()),
                   static_cast<std::streamsize>(w.stream.asf.size()));
    }
    const std::vector<int32_t> ours = pureLosslessStreamDecodeCore(w);
    const std::vector<int32_t> source = pureLosslessStreamInterleaved(w.source);
    ASSERT_EQ(ours.size(), source.size()) << pureLosslessStreamFirstDifference(ours, source, c.channels);
    EXPECT_TRUE(ours == source) << pureLosslessStreamFirstDifference(ours, source, c.channels);
}

// The same frames cut into small packets: every read stops at a packet's end and resumes with the
// next one, mid-header, mid-residue and mid-raw-sample, and gives the same PCM.
TEST_P(WmaPureLosslessStreams, GiveTheSamePcmInSmallPackets) {
    const PureCase& c = GetParam();
    const uint32_t seed = 7 + c.channels * 3 + c.bits;
    const std::vector<int32_t> large = pureLosslessStreamDecodeCore(writeStream(c, seed));
    const std::vector<int32_t> small = pureLosslessStreamDecodeCore(writeStream(c, seed, Damage::none, 1024));
    ASSERT_FALSE(large.empty());
    EXPECT_TRUE(small == large) << pureLosslessStreamFirstDifference(small, large, c.channels);
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaPureLosslessStreams, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PureCase>& info) {
                             return std::string(info.param.name);
                         });

// A damaged subframe header or channel is refused: its frame is dropped and the decoder starts again
// at a later frame; what came before is the source's, and nothing runs past its buffers.
TEST(WmaPureLosslessDamage, ADamagedFrameIsDroppedAndTheRestDecodes) {
    const struct {
        const char* name;
        PureCase stream;
        Damage damage;
    } cases[] = {
        {"arithmetic_coding", kCases[0], Damage::arithmetic},
        {"lpc_scaling_13", kCases[4], Damage::lpcScaling},
        {"rice_parameter_above_the_width", kCases[0], Damage::riceParameter},
    };
    for (const auto& c : cases) {
        const Written w = writeStream(c.stream, 5, c.damage);
        const std::vector<int32_t> ours = pureLosslessStreamDecodeCore(w);
        const std::vector<int32_t> source = pureLosslessStreamInterleaved(w.source);
        EXPECT_LT(ours.size(), source.size()) << c.name;
        EXPECT_GT(ours.size(), 0u) << c.name;
        // What the first frame gave before the damaged one is the source's start.
        const size_t head = std::min<size_t>(ours.size(), 512 * c.stream.channels);
        EXPECT_TRUE(
            std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(head), source.begin()))
            << c.name << " "
            << pureLosslessStreamFirstDifference(
                   std::vector<int32_t>(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(head)),
                   std::vector<int32_t>(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(head)),
                   c.stream.channels);
    }
}

// The client's table gives 16-bit stereo at most: a 16-bit stereo stream comes out as its source, a
// 24-bit one as its source's top 16 bits.
TEST(WmaPureLosslessThroughTheTable, SixteenBitsExactlyAndTwentyFourShiftedToSixteen) {
    for (const PureCase& c : {kCases[0], kCases[4]}) {
        const Written w = writeStream(c, 99);
        int channels = 0;
        const std::vector<int32_t> ours = pureLosslessStreamDecodeTable(w, channels);
        ASSERT_EQ(channels, 2) << c.name;
        const std::vector<int32_t> expected = pureLosslessStreamInterleaved(w.source, c.bits - 16);
        ASSERT_EQ(ours.size(), expected.size())
            << c.name << " " << pureLosslessStreamFirstDifference(ours, expected, 2);
        EXPECT_TRUE(ours == expected)
            << c.name << " " << pureLosslessStreamFirstDifference(ours, expected, 2);
    }
}

}  // namespace
}  // namespace codecpack::wma
