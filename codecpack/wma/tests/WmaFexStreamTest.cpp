// Hand-built frequency-extension streams through the decoder's core entry points. The Pro writer makes
// a stream of one coded channel in extension mode 2 (version 2) or 3 (version 3); every frame's first
// subframe carries the extension's frame header with the base parameter set (written whole by the
// frequency-extension writer) and the tile header, and each subframe its tile step. With the stand-in
// code tables the decoder keeps the extension on; with the built-in tables (and through the exported
// adapter, whose getter has only those) the extension data are passed over and the base layer plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "WmaBitWriter.h"
#include "WmaCodes.h"
#include "WmaCore.h"
#include "WmaCoreRig.h"
#include "WmaExtDataWriter.h"
#include "WmaPeaks.h"
#include "WmaProWriter.h"
#include "WmaTables.h"
#include "WmaTestMedia.h"
#include "decoder_api.h"
#include "tests/WmaFexStreamWriter.h"

namespace codecpack::wma {
namespace {

using test::WmaBitWriter;

struct FexStandInSet {
    test::StandInFexTables fex;
    WmaPeakCodeTables peaks;
    WmaTableSet set = wma_builtin_tables();
    FexStandInSet() {
        set.frequencyExtension = &fex.tables;
        set.spectralPeaks = &peaks;
    }
};

const FexStandInSet& standIns() {
    static const FexStandInSet s;
    return s;
}

struct StreamCase {
    const char* name;
    int32_t version;  // 2: extension mode 2, 3: mode 3
    uint32_t seed;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

WmaFexHeaderInputs inputsOf(int32_t version) {
    WmaFexHeaderInputs in;
    in.version = version;
    in.sampleRate = 44100;
    in.maxBands = 16;
    in.countBits = 4;
    return in;
}

// The base parameter set every frame announces: copy bands from 5 kHz (version 2: to the kHz code's
// end; version 3: 2 kHz below the top), pair-coded 4/4 bands, preset row 12 (every band a copy).
WmaFexParamSet baseSetOf(int32_t version) {
    WmaFexParamSet s;
    s.channelOptionA = 0;
    s.channelOptionB = 1;
    s.presetTableSelect = 2;
    s.presetIndex = 12;
    s.endHz = version >= 3 ? 22050 - 2000 : 22050 - 2000 - 499;
    s.pairCodedBands = 1;
    s.bandCount = s.bandCountAlt = 4;
    s.startHz = 5000;
    s.stepCode = 1;
    s.valueCodingMode = 1;
    s.scaleCode = 1;
    return s;
}

std::vector<uint8_t> bitsOf(const WmaBitWriter& w) {
    std::vector<uint8_t> bits;
    for (size_t i = 0; i < w.bitCount(); ++i)
        bits.push_back(static_cast<uint8_t>((w.bytes()[i / 8] >> (7 - i % 8)) & 1u));
    return bits;
}

test::ProStreamParams paramsOf(const StreamCase& c) {
    test::ProStreamParams p;
    p.name = c.name;
    p.channels = 1;
    p.channelMask = 0x4;
    p.seed = c.seed;
    p.frames = 10;
    p.spectra = true;
    p.escapes = false;
    p.extension = false;
    p.postMatrix = false;
    p.bytesPerSecond = 8000;
    p.blockAlign = 4096;
    p.advancedOptions = c.version >= 3 ? 0x4000 : 0x2000;  // extension mode 3 or 2, band capacity 16
    p.tables = &standIns().set;
    return p;
}

// Every frame: the frame header announcing the frequency extension with the whole base set, the tile
// header (no channel extension, no tiled form, steps done: each subframe says whether it has data),
// then per subframe a 0 (no tile data in this subframe).
bool writeFexStream(const StreamCase& c, test::ProStream& out, std::string& error) {
    const test::ProStreamParams p = paramsOf(c);
    test::ProStream plain;
    if (!test::writeProStream(p, plain, error)) return false;
    std::vector<test::ProFrame> frames = plain.frames;
    const WmaFexHeaderInputs in = inputsOf(c.version);
    const WmaFexParamSet set = baseSetOf(c.version);
    for (test::ProFrame& f : frames) {
        for (size_t k = 0; k < f.subframes.size(); ++k) {
            WmaBitWriter w;
            if (k == 0) {
                test::ExtFrameHeader header;
                header.fex = true;
                header.pendingA = c.version >= 3 ? 0 : -1;
                test::putFrameHeader(w, header);
                if (c.version >= 3)
                    test::putFullSetV3(w, in, false, set);
                else
                    test::putBaseSetV2(w, in, set);
                test::ExtTileHeader tile;
                tile.stepsDone = true;
                test::putTileHeader(w, tile);
            }
            w.putBit(0);
            f.subframes[k].extensionData = bitsOf(w);
            f.subframes[k].extensionBits = static_cast<int32_t>(f.subframes[k].extensionData.size());
        }
    }
    return test::writeProFrames(p, std::move(frames), out, error);
}

struct Pcm {
    std::vector<int32_t> samples;  // interleaved 16-bit values
    int channels = 1;
    long frames() const { return static_cast<long>(samples.size()) / channels; }
};

bool decodeCore(const test::ProStream& stream, const WmaTableSet* tables, Pcm& out,
                std::vector<int32_t>& results, std::string& error) {
    test::FormatParams format = test::proFormat(stream.params);
    format.outputChannelMask = stream.params.channelMask;
    test::CoreRig rig(format, tables);
    if (const int32_t rc = rig.build(); rc != kWmaOk) {
        error = "not built: " + std::to_string(rc);
        return false;
    }
    rig.source.bytes = stream.bytes;
    std::vector<uint8_t> pcm(1 << 18);
    for (int calls = 0; calls < 20000; ++calls) {
        const int32_t rc =
            wma_core_decode(&rig.handle, &rig.format, pcm.data(), static_cast<uint32_t>(pcm.size()));
        if (rc == kWmaNoInput) return true;
        results.push_back(rc);
        if (rc != kWmaOk) continue;
        const size_t n = static_cast<size_t>(rig.format.lastOutputFrames) * static_cast<size_t>(out.channels);
        for (size_t i = 0; i < n; ++i)
            out.samples.push_back(static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
    }
    error = "the decoder never asked for more input";
    return false;
}

bool decodeAdapter(const std::vector<uint8_t>& asf, Pcm& out, std::string& error) {
    test::AsfFile file;
    if (!test::readAsf(asf, file, error)) return false;
    const DecoderApi api = test::wmaApi();
    DecoderHandle h = nullptr;
    if (api.create(&h) != DEC_OK) return false;
    const WmaHeadData head = test::headRecordFor(file, *file.firstAudio());
    bool ok = api.set_param(h, PARAM_HEAD_DATA, &head) == DEC_OK;
    AudioFormat f{};
    ok = ok && api.get_param(h, PARAM_AUDIO_FORMAT, &f) == DEC_OK;
    out.channels = f.channels;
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
            for (size_t i = 0; i < n; ++i)
                out.samples.push_back(static_cast<int16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8)));
            if (rc == ERR_NEED_INPUT) break;
        }
    }
    api.destroy(h);
    if (!ok) error = "the adapter refused the stream";
    return ok;
}

class WmaFexStream : public ::testing::TestWithParam<StreamCase> {};

// With the extension on and no tile data, every frame decodes and the spectrum stays as the base layer
// decoded it: the output equals the base layer's sample for sample.
TEST_P(WmaFexStream, ConfigurationWithoutTileDataLeavesTheBaseLayer) {
    const StreamCase& c = GetParam();
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writeFexStream(c, stream, error)) << error;
    Pcm base;
    std::vector<int32_t> baseResults;
    ASSERT_TRUE(decodeCore(stream, nullptr, base, baseResults, error)) << error;
    for (int32_t rc : baseResults) EXPECT_EQ(rc, kWmaOk);
    ASSERT_GT(base.frames(), 6 * 2048);
    Pcm ours;
    std::vector<int32_t> results;
    ASSERT_TRUE(decodeCore(stream, &standIns().set, ours, results, error)) << error;
    for (int32_t rc : results) EXPECT_EQ(rc, kWmaOk) << std::hex << rc;
    EXPECT_EQ(ours.samples, base.samples);
}

// Through the exported table (built-in tables only) the same streams play their base layer.
TEST_P(WmaFexStream, TheAdapterPlaysTheBaseLayer) {
    const StreamCase& c = GetParam();
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writeFexStream(c, stream, error)) << error;
    Pcm base;
    std::vector<int32_t> results;
    ASSERT_TRUE(decodeCore(stream, nullptr, base, results, error)) << error;
    Pcm played;
    ASSERT_TRUE(decodeAdapter(stream.asf, played, error)) << error;
    ASSERT_EQ(played.channels, 1);
    EXPECT_EQ(played.samples, base.samples);
}

// Seeded flips and truncations of every subframe's extension bits: every run ends asking for input,
// ASan/UBSan see no fault.
TEST_P(WmaFexStream, DamagedExtensionDataNeverCrashes) {
    const StreamCase& c = GetParam();
    test::ProStream clean;
    std::string error;
    ASSERT_TRUE(writeFexStream(c, clean, error)) << error;
    std::mt19937 gen(c.seed);
    for (int round = 0; round < 30; ++round) {
        std::vector<test::ProFrame> frames = clean.frames;
        for (test::ProFrame& f : frames) {
            for (test::ProSubframe& sub : f.subframes) {
                std::vector<uint8_t>& bits = sub.extensionData;
                if (bits.empty()) continue;
                const int flips = static_cast<int>(gen() % 4);
                for (int k = 0; k < flips; ++k) bits[gen() % bits.size()] ^= 1u;
                if (gen() % 4 == 0) bits.resize(1 + gen() % bits.size());
                sub.extensionBits = static_cast<int32_t>(bits.size());
            }
        }
        test::ProStream mutated;
        ASSERT_TRUE(test::writeProFrames(clean.params, std::move(frames), mutated, error)) << error;
        Pcm out;
        std::vector<int32_t> results;
        ASSERT_TRUE(decodeCore(mutated, &standIns().set, out, results, error)) << error << " round " << round;
        for (int32_t rc : results) EXPECT_TRUE(rc == kWmaOk || rc < 0) << std::hex << rc;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, WmaFexStream,
                         ::testing::Values(StreamCase{"version2", 2, 81}, StreamCase{"version3", 3, 82}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace codecpack::wma
