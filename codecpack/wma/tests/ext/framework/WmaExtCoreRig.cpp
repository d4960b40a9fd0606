// Hand-built channel-extension streams through the core entry points (see WmaExtCoreRig.h).
#include "WmaExtCoreRig.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "AsfFile.h"
#include "WmaBitWriter.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaExtDataWriter.h"
#include "WmaTestMedia.h"
#include "decoder_api.h"

namespace codecpack::wma::test {
namespace {

// Mode 2 with the channel extension, four equal extension tiles a frame (e = 16, f = 4), a pool of
// nine parameter sets, 20 bands at most; the second option word lays one coded channel out as stereo.
constexpr uint16_t kChexOptions = 0x2000 | 0x4 | (7u << 3) | (2u << 10);
constexpr uint32_t kStereoLayout = 1;
// Has to agree with the f = 4 that kChexOptions selects, since writeTileData writes one parameter
// block for each of these tiles.
constexpr int32_t kTilesPerFrame = 4;
// quantB's largest index for the header's ratio resolution (5m + 1 levels, m = 2): 10.
constexpr int32_t kRatioMax = 10;

ProStreamParams chexParams(const char* name, uint32_t seed) {
    ProStreamParams p;
    p.name = name;
    p.channels = 1;
    p.channelMask = 0x4;
    p.seed = seed;
    p.frames = 12;
    p.spectra = true;
    p.escapes = false;
    p.extension = false;
    p.postMatrix = false;
    p.bytesPerSecond = 8000;
    p.blockAlign = 4096;
    p.advancedOptions = kChexOptions;
    p.advancedOptions2 = kStereoLayout;
    p.tables = &extStandIns().set;
    return p;
}

// Unpacks the writer's bytes, high bit first, into one element per bit: bit 10 comes from byte 1,
// shifted down by 5. With this form an element count is a bit count, and writeDamagedExtension can
// flip or cut at any single bit.
std::vector<uint8_t> extCoreRigBitsOf(const WmaBitWriter& w) {
    std::vector<uint8_t> bits;
    for (size_t i = 0; i < w.bitCount(); ++i)
        bits.push_back(static_cast<uint8_t>((w.bytes()[i / 8] >> (7 - i % 8)) & 1u));
    return bits;
}

// The frame's tile header (channel extension on, configuration 4 = 20 bands, 100 level steps, 11 ratio
// steps, 17 phase steps, equal tiles) and the parameters of its four extension tiles, every band at
// the case's indexes (absolute levels, ratios by frequency prediction, phase steps of 0).
void writeTileData(WmaBitWriter& w, const ChexStreamCase& c) {
    putTwentyBandTileHeader(w);
    const StandInCode& absolute = extStandIns().chex.absolute;
    for (int tile = 0; tile < kTilesPerFrame; ++tile) {
        w.putBit(1);          // coded
        w.putBit(0);          // header bit
        putUniform(w, 2, 3);  // level: absolute
        w.putBit(1);          // ratio: frequency prediction
        putUniform(w, 2, 3);  // phase: absolute
        // The first band is predicted from the largest index and each later band from the one
        // before it, so this restarts for every tile.
        int32_t prediction = kRatioMax;
        for (int band = 0; band < 20; ++band) {
            const int32_t magnitude = std::abs(c.level);
            putSymbol(w, absolute, magnitude >> 1);
            w.put(static_cast<uint32_t>(magnitude & 1), 1);
            if (magnitude != 0) w.putBit(c.level > 0);
            // The difference is bounded so that prediction plus difference stays within 0 to 10.
            // For ratio 7 the first band writes -3 in the range -10 to 0, and the following bands
            // write 0 in the range -7 to 3.
            putBoundedUnary(w, -prediction, kRatioMax - prediction, c.ratio - prediction);
            prediction = c.ratio;
            if (c.ratio != 0) w.putBit(0);
        }
    }
}

}  // namespace

// The member initialisers have already filled the set from the built-in tables; the body replaces
// three entries with pointers into this same object. The set is therefore usable only while this
// object lives, and a copy would still point at the original.
ExtStandIns::ExtStandIns() {
    fex.gainAbsolute = gainAbsolute.table();
    fex.gainDifferential = gainDifferential.table();
    set.channelExtension = &chex.tables;
    set.frequencyExtension = &fex;
    set.spectralPeaks = &peaks;
}

const ExtStandIns& extStandIns() {
    static const ExtStandIns s;
    return s;
}

// Works in two passes: the Pro writer lays out the base frames, then their extension data is
// replaced by hand and the frames are written again.
bool writeChexStream(const ChexStreamCase& c, uint32_t seed, ProStream& out, std::string& error,
                     StreamTrims trims) {
    const ProStreamParams p = chexParams(c.name, seed);
    ProStream plain;
    if (!writeProStream(p, plain, error)) return false;
    std::vector<ProFrame> frames = plain.frames;
    if (!frames.empty()) {
        // A request of -2 is raised to -1, the frame's own value for no trim; values from 0 up
        // pass through unchanged.
        if (trims.start != -1) frames.front().startTrim = std::max(trims.start, -1);
        if (trims.end != -1) frames.back().endTrim = std::max(trims.end, -1);
    }
    for (ProFrame& f : frames) {
        if (f.subframes.empty()) continue;
        WmaBitWriter first;
        putFrameHeader(first, ExtFrameHeader{});
        WmaBitWriter last;
        writeTileData(last, c);
        for (ProSubframe& s : f.subframes) s.extensionData.clear();
        // With a single subframe the tile data must follow the frame header in the same bit run,
        // so it is appended to the writer that already holds the header.
        if (f.subframes.size() == 1) {
            writeTileData(first, c);
            f.subframes.front().extensionData = extCoreRigBitsOf(first);
        } else {
            f.subframes.front().extensionData = extCoreRigBitsOf(first);
            f.subframes.back().extensionData = extCoreRigBitsOf(last);
        }
        // Runs after the data is placed, so that subframes between the first and the last, now
        // cleared, announce zero bits.
        for (ProSubframe& s : f.subframes) s.extensionBits = static_cast<int32_t>(s.extensionData.size());
    }
    return writeProFrames(p, std::move(frames), out, error);
}

// Samples and results are appended to what the caller passes in. A failing decode call does not
// end the loop or make this return false; its code is only recorded, so callers have to inspect
// the results.
bool decodeCore(const ProStream& stream, const WmaTableSet* tables, Pcm& out, std::vector<int32_t>& results,
                std::string& error, const CoreDecodeOptions& options) {
    FormatParams format = proFormat(stream.params);
    if (options.ownChannels) {
        format.outputChannelMask = stream.params.channelMask;
        out.channels = stream.params.channels;
    } else {
        format.outputOptions = 0x41;
        format.outputChannelMask = 0x3;
        out.channels = 2;
    }
    CoreRig rig(format, tables);
    if (const int32_t rc = rig.build(); rc != kWmaOk) {
        error = "not built: " + std::to_string(rc);
        return false;
    }
    if (options.prepare) options.prepare(rig);
    rig.source.bytes = stream.bytes;
    std::vector<uint8_t> pcm(1 << 18);
    // The bound turns a decoder that never runs out of input into a reported failure instead of a
    // hang.
    for (int calls = 0; calls < 20000; ++calls) {
        const int32_t rc =
            wma_core_decode(&rig.handle, &rig.format, pcm.data(), static_cast<uint32_t>(pcm.size()));
        if (rc == kWmaNoInput) return true;
        results.push_back(rc);
        if (rc != kWmaOk) continue;
        // Frames are counted per channel, so the number of samples is frames times channels. Each
        // is built from two bytes, low byte first, and the cast restores the sign: FF FE becomes
        // -257.
        const size_t n = static_cast<size_t>(rig.format.lastOutputFrames) * static_cast<size_t>(out.channels);
        for (size_t i = 0; i < n; ++i)
            out.samples.push_back(static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
    }
    error = "the decoder never asked for more input";
    return false;
}

bool writeDamagedExtension(const ProStream& clean, std::mt19937& gen, ProStream& out, std::string& error) {
    std::vector<ProFrame> frames = clean.frames;
    for (ProFrame& f : frames) {
        for (ProSubframe& sub : f.subframes) {
            std::vector<uint8_t>& bits = sub.extensionData;
            if (bits.empty()) continue;
            const int flips = static_cast<int>(gen() % 4);
            // Each element holds one bit, so the XOR flips exactly that bit; two flips that land
            // on the same position cancel out.
            for (int k = 0; k < flips; ++k) bits[gen() % bits.size()] ^= 1u;
            // The new length lies between 1 and the old size, so a cut never empties the data and
            // may leave it whole.
            if (gen() % 4 == 0) bits.resize(1 + gen() % bits.size());
            // The announced length follows the cut, which keeps the bit count and the data in step
            // when the frames are rewritten.
            sub.extensionBits = static_cast<int32_t>(bits.size());
        }
    }
    return writeProFrames(clean.params, std::move(frames), out, error);
}

// Replaces the samples already in the output, where decodeCore appends to them.
bool decodeAdapter(const std::vector<uint8_t>& asf, Pcm& out, std::string& error) {
    Decoded decoded;
    if (!decodeAsf(asf, decoded, error)) return false;
    out.channels = decoded.channels;
    out.samples.assign(decoded.pcm.begin(), decoded.pcm.end());
    return true;
}

// Covers [from, to) and returns 0 for an empty range. The indexes are not checked, so the range
// must lie within the decoded frames.
double rms(const Pcm& p, int c, long from, long to) {
    double sum = 0;
    for (long j = from; j < to; ++j) sum += static_cast<double>(p.at(j, c)) * p.at(j, c);
    return std::sqrt(sum / static_cast<double>(std::max(1L, to - from)));
}

double relativeError(const Pcm& ours, int c, const Pcm& base, double gain, long from, long to) {
    double sum = 0;
    for (long j = from; j < to; ++j) {
        const double d = ours.at(j, c) - gain * base.at(j, 0);
        sum += d * d;
    }
    // The floor of 1.0 below keeps a silent base from dividing by zero; the result is then the
    // plain RMS difference. With a base of constant 1000, a gain of 0.5 and a channel at 510, the
    // error is 10 / 500 = 0.02.
    const double scale = gain * rms(base, 0, from, to);
    return std::sqrt(sum / static_cast<double>(std::max(1L, to - from))) / std::max(scale, 1.0);
}

}  // namespace codecpack::wma::test
