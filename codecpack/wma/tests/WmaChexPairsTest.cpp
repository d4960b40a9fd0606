// A hand-built 5.1 channel-extension stream with two channel pairs: the front pair and the back pair
// each code one channel and rebuild the other, each by its own row of band values; the centre and
// low-frequency channels are groups of their own and keep their coded signals. The extension data are
// read by the control layer and the channel extension, the tiles reconstructed by the ring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "WmaBitWriter.h"
#include "WmaChannelState.h"
#include "WmaChex.h"
#include "WmaChexWriter.h"
#include "WmaCodes.h"
#include "WmaExt.h"
#include "WmaExtDataWriter.h"
#include "WmaExtTestRig.h"
#include "WmaSubframeSetup.h"
#include "WmaTransform.h"

namespace codecpack::wma {
namespace {

using test::StandInCode;
using test::WmaBitWriter;

constexpr int32_t kN = 1024;
constexpr int32_t kFrames = 6;
constexpr int32_t kChannels = 6;
constexpr int32_t kRatioMax = 10;  // quantB's largest index at ratio resolution 1: a correlation of 1.0

int32_t emitWords(WmaAudioObject* audio, uint8_t* out, int32_t frames) {
    auto* w = reinterpret_cast<int32_t*>(out);
    for (int32_t j = 0; j < frames; ++j)
        for (int32_t c = 0; c < audio->channels; ++c)
            w[j * audio->channels + c] = audio->channelStates[c].outputCursor[j];
    return kWmaOk;
}

// Each coded channel's own base signal.
int32_t baseSample(int32_t channel, int64_t p) {
    const double f = 0.021 + 0.013 * channel;
    return static_cast<int32_t>(
        std::lround(5000.0 * std::sin(f * p) + 2000.0 * std::sin(0.17 * p + channel)));
}

double gainOf(double a, bool first) { return 2 * ((first ? a : 1 / a) + 1) / (a + 1 / a + 2); }

struct PairsRig {
    test::StandInChexCodes codes;
    std::unique_ptr<test::ExtReaderRig> reader;
    std::vector<WmaChannelState> channels = std::vector<WmaChannelState>(kChannels);

    PairsRig(const std::vector<uint8_t>& bytes, int32_t bits) {
        reader = codes.reader(bytes, bits);
        WmaAudioObject& a = audio();
        a.version = 3;
        a.frameSize = kN;
        a.channels = a.layoutChannels = kChannels;
        a.sourceChannels = 4;
        a.channelMask = a.layoutChannelMask = 0x3F;
        a.extensionMode = 2;
        a.fexMode23 = 1;
        a.chexOn = a.chexActive = 1;
        a.extTilesOn = 1;
        a.advancedEncodeOptions = 7u << 3 | 2u << 10;  // four equal tiles a frame, a pool of 9 sets
        a.coefficientGuardBits = 5;
        a.transformDctIV = dct_iv;
        a.fft = fft_complex;
        a.emitPcm = emitWords;
        a.containerBytes = 4;
        a.channelStates = channels.data();
        EXPECT_EQ(wmaAllocate(a.tileList, 64 * kWmaTileWords), kWmaOk);
        wma_ext_install_slots(a.extSlots);
        a.chexState = std::make_unique<WmaChexState>();
        EXPECT_EQ(a.extSlots.chexInit(a), kWmaOk);
        EXPECT_EQ(wma_ext_ring_init(a), kWmaOk);
        a.extTileRing->tilingMode = 0;
    }
    ~PairsRig() {
        wma_ext_ring_free(audio());
        audio().extSlots.chexFree(audio());
    }
    WmaAudioObject& audio() { return reader->audio(); }
    WmaDecoderContext& context() { return reader->context(); }
};

// One frame: the frame and tile headers (configuration 4 = 20 bands, 100 level steps at 1 dB, 11 ratio
// steps, 17 phase steps, equal tiles), then four coded tiles, each with one row of 20 bands per pair:
// every band of the front pair at level index `front`, of the back pair at `back`.
void writeFrame(WmaBitWriter& w, const StandInCode& absolute, int32_t front, int32_t back) {
    test::putFrameHeader(w, test::ExtFrameHeader{});
    test::ExtTileHeader header;
    header.chex = true;
    header.config.configIndex = 4;
    header.config.bandCount = 20;
    header.config.levelResolution = 2;
    header.config.phaseIndex = 3;
    header.config.ratioIndex = 1;
    header.tilingMode = 0;
    test::putTileHeader(w, header);
    w.putBit(1);  // the channel-extension step runs
    for (int tile = 0; tile < 4; ++tile) {
        w.putBit(1);                // coded
        w.putBit(0);                // header bit
        test::putUniform(w, 2, 3);  // level: absolute
        w.putBit(1);                // ratio: frequency prediction
        test::putUniform(w, 2, 3);  // phase: absolute
        for (int32_t level : {front, back}) {
            int32_t prediction = kRatioMax;
            for (int band = 0; band < 20; ++band) {
                const int32_t magnitude = std::abs(level);
                test::putSymbol(w, absolute, magnitude >> 1);
                w.put(static_cast<uint32_t>(magnitude & 1), 1);
                if (magnitude != 0) w.putBit(level > 0);
                test::putBoundedUnary(w, -prediction, kRatioMax - prediction, kRatioMax - prediction);
                prediction = kRatioMax;
                w.putBit(0);  // phase step 0
            }
        }
    }
}

// Runs the frames: base output of the coded channels, the extension data, tiling, commit, pull.
int32_t runStream(PairsRig& rig, std::vector<int32_t>& out) {
    WmaAudioObject& audio = rig.audio();
    WmaExtTileRing& ring = *audio.extTileRing;
    std::vector<int32_t> chunk(kChannels * 0x8000);
    for (int32_t k = 1; k <= kFrames; ++k) {
        if (const int32_t rc = wma_ext_reconstruct_pending(audio); rc != kWmaOk) return rc;
        audio.extPosition = (k - 1) * kN;
        for (int32_t ch = 0; ch < kChannels; ++ch)
            if (const int32_t rc = wma_ext_rebase_channel(audio, rig.channels[ch]); rc != kWmaOk) return rc;
        for (int32_t ch : {0, 2, 3, 4}) {
            for (int32_t p = (k - 2) * kN; p < (k - 1) * kN; ++p) {
                const int64_t index = p - ring.channelBufferPos[ch];
                if (index >= 0 && index < ring.inputWords)
                    rig.channels[ch].extInput[index] = baseSample(ch, p) * 32;
            }
        }
        for (int32_t ch = 0; ch < kChannels; ++ch) ring.channelInputPos[ch] = (k - 1) * kN;
        int32_t parsed = wma_ext_read_frame_header(rig.context());
        if (parsed == kWmaOk) parsed = wma_ext_read_tile_header(rig.context());
        int32_t* base = audio.tileList.data();
        std::memset(base, 0, sizeof(int32_t) * kWmaTileWords);
        base[2] = kN;
        audio.tileCount = 1;
        if (const int32_t rc = wma_ext_tile_frame(audio, 0); rc != kWmaOk) return rc;
        int32_t lacking = 1;
        if (parsed == kWmaOk) parsed = wma_chex_tile_step(rig.context(), &lacking);
        if (parsed == kWmaOk && lacking != 0) parsed = kWmaBadData;
        if (parsed != kWmaOk) wma_ext_mark_chex_missing(audio);
        wma_ext_output_available(audio);
        if (const int32_t rc = wma_ext_ring_commit(audio, 0); rc != kWmaOk) return rc;
        int32_t count = 0x7FFF;
        if (const int32_t rc = wma_ext_pull_pcm(audio, &count, reinterpret_cast<uint8_t*>(chunk.data()),
                                                static_cast<int32_t>(chunk.size() * 4), kChannels);
            rc != kWmaOk)
            return rc;
        out.insert(out.end(), chunk.begin(), chunk.begin() + count * kChannels);
        if (parsed != kWmaOk) return parsed;
    }
    return kWmaOk;
}

std::vector<uint8_t> writeStream(int32_t front, int32_t back, int32_t* bits) {
    WmaBitWriter w;
    for (int k = 0; k < kFrames; ++k) {
        static const test::StandInChexCodes codes;
        writeFrame(w, codes.absolute, front, back);
    }
    *bits = static_cast<int32_t>(w.bitCount());
    return w.bytes();
}

TEST(WmaChexPairs, EveryPairIsMixedByItsOwnRow) {
    // Level indexes at 1 dB a step: the front pair 6 dB louder on its first channel, the back pair 4 dB
    // louder on its second.
    const int32_t front = 6;
    const int32_t back = -4;
    int32_t bits = 0;
    const std::vector<uint8_t> bytes = writeStream(front, back, &bits);
    PairsRig rig(bytes, bits);
    std::vector<int32_t> out;
    ASSERT_EQ(runStream(rig, out), kWmaOk);
    EXPECT_EQ(rig.reader->consumed(), bits);
    EXPECT_EQ(rig.channels[1].derivedChannel, 1u);
    EXPECT_EQ(rig.channels[5].derivedChannel, 1u);
    const double aFront = std::pow(10.0, 2.0 * front / 40.0);
    const double aBack = std::pow(10.0, 2.0 * back / 40.0);
    struct Want {
        int32_t source;
        double gain;
    };
    const Want want[kChannels] = {{0, gainOf(aFront, true)}, {0, gainOf(aFront, false)}, {2, 1.0}, {3, 1.0},
                                  {4, gainOf(aBack, true)},  {4, gainOf(aBack, false)}};
    const int32_t frames = static_cast<int32_t>(out.size()) / kChannels;
    ASSERT_GT(frames, 3 * kN);
    const int32_t first = -kN / 2;
    for (int32_t c = 0; c < kChannels; ++c) {
        double worst = 0;
        for (int32_t j = kN; j < frames; ++j)
            worst = std::max(worst, std::fabs(out[static_cast<size_t>(j * kChannels + c)] -
                                              want[c].gain * baseSample(want[c].source, first + j)));
        EXPECT_LE(worst, 0.01 * 7000 * want[c].gain + 4) << "channel " << c;
    }
}

// Seeded flips and truncations of the two-pair stream's parameters: success or a clear refusal.
TEST(WmaChexPairs, DamagedParametersAreRefusedCleanly) {
    std::mt19937 gen(56);
    int32_t bits = 0;
    const std::vector<uint8_t> bytes = writeStream(6, -4, &bits);
    for (int iteration = 0; iteration < 60; ++iteration) {
        std::vector<uint8_t> mutated = bytes;
        const int flips = 1 + static_cast<int>(gen() % 4);
        for (int f = 0; f < flips; ++f)
            mutated[gen() % mutated.size()] ^= static_cast<uint8_t>(1u << (gen() % 8));
        if (gen() % 3 == 0) mutated.resize(gen() % mutated.size());
        PairsRig rig(mutated, static_cast<int32_t>(8 * mutated.size()));
        std::vector<int32_t> out;
        const int32_t status = runStream(rig, out);
        EXPECT_TRUE(status == kWmaOk || status == kWmaBadData || status == kWmaFail)
            << std::hex << status << " run " << std::dec << iteration;
    }
}

}  // namespace
}  // namespace codecpack::wma
