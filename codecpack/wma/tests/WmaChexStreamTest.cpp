// Hand-built channel-extension streams through the extension framework (headers read by the control
// layer, parameters by the channel extension, tiles reconstructed by the ring): a stereo stream whose second
// channel is not coded (one coded channel, two layout channels) is cut into extension tiles, its
// channel-extension parameters are written with stand-in quantiser codes and read by the decoder,
// and the tiles are transformed, mixed and overlap-added into both output channels. The parameters
// choose known gains, so the derived channel must come out as the coded one scaled by them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "WmaBitWriter.h"
#include "WmaChannelState.h"
#include "WmaChex.h"
#include "WmaChexMath.h"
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

int32_t emitWords(WmaAudioObject* audio, uint8_t* out, int32_t frames) {
    auto* w = reinterpret_cast<int32_t*>(out);
    for (int32_t j = 0; j < frames; ++j)
        for (int32_t c = 0; c < audio->channels; ++c)
            w[j * audio->channels + c] = audio->channelStates[c].outputCursor[j];
    return kWmaOk;
}

int32_t baseSample(int64_t p) {
    return static_cast<int32_t>(
        std::lround(6000.0 * std::sin(0.031 * p) + 2500.0 * std::sin(0.173 * p + 1.0)));
}

// The band values every tile of the stream carries: level, ratio and phase indexes.
struct StreamCase {
    const char* name;
    int32_t level;  // quantA index at resolution 2 (1 dB a step)
    int32_t ratio;  // quantB index
    double gainFirst, gainOther;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

struct StreamRig {
    test::StandInChexCodes codes;
    std::unique_ptr<test::ExtReaderRig> reader;
    std::vector<WmaChannelState> channels = std::vector<WmaChannelState>(2);

    explicit StreamRig(const std::vector<uint8_t>& bytes, int32_t bits) {
        reader = codes.reader(bytes, bits);
        WmaAudioObject& a = audio();
        a.version = 3;
        a.frameSize = kN;
        a.channels = a.layoutChannels = 2;
        a.sourceChannels = 1;
        a.channelMask = 0x3;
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
        channels[1].derivedChannel = 1;  // the second channel is rebuilt, never coded
        EXPECT_EQ(wmaAllocate(a.tileList, 64 * kWmaTileWords), kWmaOk);
        wma_ext_install_slots(a.extSlots);
        a.chexState = std::make_unique<WmaChexState>();
        EXPECT_EQ(a.extSlots.chexInit(a), kWmaOk);
        EXPECT_EQ(wma_ext_ring_init(a), kWmaOk);
        a.extTileRing->tilingMode = 0;
    }
    ~StreamRig() {
        wma_ext_ring_free(audio());
        audio().extSlots.chexFree(audio());
    }
    WmaAudioObject& audio() { return reader->audio(); }
    WmaDecoderContext& context() { return reader->context(); }
};

// One frame's extension data: the frame and tile headers (channel extension on, configuration 4,
// 100 level steps, 11 ratio steps, 17 phase steps, equal tiles), then four coded tiles, each with every band
// at the given indexes (absolute levels, ratios by frequency prediction, phase steps of 0).
void writeFrame(WmaBitWriter& w, const StandInCode& absolute, const StreamCase& c, int32_t ratioMax) {
    test::putFrameHeader(w, test::ExtFrameHeader{});
    test::ExtTileHeader header;
    header.chex = true;
    header.config.configIndex = 4;  // 20 bands
    header.config.bandCount = 20;
    header.config.levelResolution = 2;
    header.config.phaseIndex = 3;
    header.config.ratioIndex = 1;
    header.tilingMode = 0;  // equal tiles
    test::putTileHeader(w, header);
    w.putBit(1);  // the channel-extension step runs
    for (int tile = 0; tile < 4; ++tile) {
        w.putBit(1);                // coded
        w.putBit(0);                // header bit
        test::putUniform(w, 2, 3);  // level: absolute
        w.putBit(1);                // ratio: frequency prediction
        test::putUniform(w, 2, 3);  // phase: absolute
        int32_t ratioPrediction = ratioMax;
        for (int band = 0; band < 20; ++band) {
            const int32_t magnitude = std::abs(c.level);
            test::putSymbol(w, absolute, magnitude >> 1);
            w.put(static_cast<uint32_t>(magnitude & 1), 1);
            if (magnitude != 0) w.putBit(c.level > 0);
            test::putBoundedUnary(w, -ratioPrediction, ratioMax - ratioPrediction, c.ratio - ratioPrediction);
            ratioPrediction = c.ratio;
            if (c.ratio != 0) w.putBit(0);  // phase step 0
        }
    }
}

// Runs the stream's frames: base output for the coded channel, the frame's extension header and
// parameters, tiling, commit and the PCM pull. The first failure ends the run and is returned.
int32_t runStream(StreamRig& rig, std::vector<int32_t>& out) {
    WmaAudioObject& audio = rig.audio();
    WmaExtTileRing& ring = *audio.extTileRing;
    std::vector<int32_t> chunk(2 * 0x8000);
    for (int32_t k = 1; k <= kFrames; ++k) {
        if (const int32_t rc = wma_ext_reconstruct_pending(audio); rc != kWmaOk) return rc;
        audio.extPosition = (k - 1) * kN;
        for (int32_t ch = 0; ch < 2; ++ch)
            if (const int32_t rc = wma_ext_rebase_channel(audio, rig.channels[ch]); rc != kWmaOk) return rc;
        // Only the coded channel has base output.
        for (int32_t p = (k - 2) * kN; p < (k - 1) * kN; ++p) {
            const int64_t index = p - ring.channelBufferPos[0];
            if (index >= 0 && index < ring.inputWords) rig.channels[0].extInput[index] = baseSample(p) * 32;
        }
        ring.channelInputPos[0] = ring.channelInputPos[1] = (k - 1) * kN;
        ring.channelBufferPos[1] = ring.channelBufferPos[0];
        // The control layer reads the frame header and the tile header (the channel extension's
        // configuration and quantisers, the tiling mode); the frame is tiled; the tile step reads the
        // parameters of the frame's tiles.
        int32_t parsed = wma_ext_read_frame_header(rig.context());
        if (parsed == kWmaOk) parsed = wma_ext_read_tile_header(rig.context());
        if (parsed == kWmaOk && audio.chexActive == 0) parsed = kWmaBadData;
        int32_t* base = audio.tileList.data();
        std::memset(base, 0, sizeof(int32_t) * kWmaTileWords);
        base[2] = kN;
        audio.tileCount = 1;
        if (const int32_t rc = wma_ext_tile_frame(audio, 0); rc != kWmaOk) return rc;
        int32_t lacking = 1;
        if (parsed == kWmaOk) parsed = wma_chex_tile_step(rig.context(), &lacking);
        if (parsed == kWmaOk && lacking != 0) parsed = kWmaBadData;
        // A frame whose extension data is refused is dropped like any bad frame; its tiles are marked
        // as lacking parameters.
        if (parsed != kWmaOk) wma_ext_mark_chex_missing(audio);
        wma_ext_output_available(audio);
        if (const int32_t rc = wma_ext_ring_commit(audio, 0); rc != kWmaOk) return rc;
        int32_t count = 0x7FFF;
        if (const int32_t rc = wma_ext_pull_pcm(audio, &count, reinterpret_cast<uint8_t*>(chunk.data()),
                                                static_cast<int32_t>(chunk.size() * 4), 2);
            rc != kWmaOk)
            return rc;
        out.insert(out.end(), chunk.begin(), chunk.begin() + count * 2);
        if (parsed != kWmaOk) return parsed;
    }
    return kWmaOk;
}

std::vector<uint8_t> writeStream(const StreamCase& c, int32_t* bits) {
    WmaBitWriter w;
    StreamRig model({}, 0);
    WmaChexState& s = *model.audio().chexState;
    s.levelResolution = 2;
    s.ratioIndex = 1;
    s.phaseIndex = 3;
    EXPECT_EQ(wma_chex_frame_setup(model.audio()), kWmaOk);
    for (int k = 0; k < kFrames; ++k)
        writeFrame(w, model.codes.absolute, c, model.audio().chexState->quantB.maxIndex);
    *bits = static_cast<int32_t>(w.bitCount());
    return w.bytes();
}

class ChexStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ChexStream, DerivedChannelFollowsTheCodedOneByTheBandGains) {
    const StreamCase& c = GetParam();
    int32_t bits = 0;
    const std::vector<uint8_t> bytes = writeStream(c, &bits);
    StreamRig rig(bytes, bits);
    std::vector<int32_t> out;
    ASSERT_EQ(runStream(rig, out), kWmaOk);
    EXPECT_EQ(rig.reader->consumed(), bits);
    // Past the first tiles (whose history and overlap start from silence) both channels follow the
    // base signal by their gains.
    const int32_t frames = static_cast<int32_t>(out.size()) / 2;
    ASSERT_GT(frames, 3 * kN);
    const int32_t first = -kN / 2;
    double worstFirst = 0, worstOther = 0;
    for (int32_t j = kN; j < frames; ++j) {
        const double want = baseSample(first + j);
        worstFirst = std::max(worstFirst, std::fabs(out[2 * j] - c.gainFirst * want));
        worstOther = std::max(worstOther, std::fabs(out[2 * j + 1] - c.gainOther * want));
    }
    EXPECT_LE(worstFirst, 0.01 * 8500 * c.gainFirst + 4) << "coded channel";
    EXPECT_LE(worstOther, 0.01 * 8500 * c.gainOther + 4) << "derived channel";
}

// Seeded bit flips and truncations of the streams' parameter bits (a fixed number of runs): every run
// ends in success or a clear refusal, under ASan and UBSan, never a crash or a read past the bits.
TEST(ChexStreamMutation, DamagedParametersAreRefusedCleanly) {
    std::mt19937 gen(52);
    int refused = 0;
    for (const StreamCase& c : {StreamCase{"equal", 0, 10, 1, 1}, StreamCase{"louder", 6, 4, 1, 1}}) {
        int32_t bits = 0;
        const std::vector<uint8_t> bytes = writeStream(c, &bits);
        for (int iteration = 0; iteration < 60; ++iteration) {
            std::vector<uint8_t> mutated = bytes;
            const int flips = 1 + static_cast<int>(gen() % 4);
            for (int f = 0; f < flips; ++f)
                mutated[gen() % mutated.size()] ^= static_cast<uint8_t>(1u << (gen() % 8));
            if (gen() % 3 == 0) mutated.resize(gen() % mutated.size());
            StreamRig rig(mutated, static_cast<int32_t>(8 * mutated.size()));
            std::vector<int32_t> out;
            const int32_t status = runStream(rig, out);
            EXPECT_TRUE(status == kWmaOk || status == kWmaBadData || status == kWmaFail)
                << std::hex << status << " run " << std::dec << iteration;
            refused += status != kWmaOk;
        }
    }
    EXPECT_GT(refused, 0);
}

// Level index 0 is a ratio of 1.0; index 6 at 1 dB a step is 10^(12/40) (about 2.0). The ratio index
// 10 of 11 steps is a correlation of 1.0 (no decorrelated part), so channel 0 gets 2(a + 1)/(a + 1/a
// + 2) and channel 1 2(1/a + 1)/(a + 1/a + 2) of the coded signal.
double gainOf(double a, bool first) { return 2 * ((first ? a : 1 / a) + 1) / (a + 1 / a + 2); }
const double kA6 = std::pow(10.0, 12 / 40.0);

INSTANTIATE_TEST_SUITE_P(
    Gains, ChexStream,
    ::testing::Values(StreamCase{"equal_levels", 0, 10, 1.0, 1.0},
                      StreamCase{"first_louder", 6, 10, gainOf(kA6, true), gainOf(kA6, false)},
                      StreamCase{"second_louder", -6, 10, gainOf(1 / kA6, true), gainOf(1 / kA6, false)}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace codecpack::wma
