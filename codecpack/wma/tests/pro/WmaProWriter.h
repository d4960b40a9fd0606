// A test-side writer of version-3 (Pro) streams, made as the inverse of the decoder's parsers: it
// takes what each frame should carry (tile layouts, post-processing matrix, trims, channel groups,
// quantisation steps and modifiers, scale factors, integer coefficients) and writes the bits,
// frames prefixed with their length, packets with their headers and frame offsets, and the ASF file
// with the 18-byte extradata. Its records of what it wrote are what the observer must report.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "WmaCoreRig.h"

namespace codecpack::wma::test {

struct ProGroup {
    friend bool operator==(const ProGroup&, const ProGroup&) = default;
    uint32_t members = 0;         // bit c for coded channel c
    int32_t type = 2;             // 0 rotation, 1 sum/difference, 2 identity, 3 fixed multichannel
    std::vector<int32_t> angles;  // rotations: n(n-1)/2 values in -32..31
    std::vector<int32_t> signs;   // rotations: n bits
    std::vector<int32_t> bandOn;  // per band; all ones when sent as "all on"
    bool allOn = true;
    int32_t firstLayer = 0;
};

struct ProChannel {
    int32_t index = 0;
    bool coded = true;
    int32_t modifier = 0;
    bool scaleSent = true;
    int32_t scaleStep = 1;
    std::vector<int32_t> scaleFactors;  // absolute values (bandCount)
    bool runLevelScale = false;         // sent as run-level deltas on the carried values
    int32_t table = 0;                  // run-level selector
    int32_t vectorLimit = 0;            // with vector counts
    int32_t subframeIndexInFrame = 0;   // the channel's subframes before this one in the frame
    std::vector<int32_t> carried;       // run-level deltas: the values they apply to
    std::vector<int32_t> levels;        // the subframe's integer coefficients
};

struct ProSubframe {
    int32_t size = 0;
    int32_t bands = 0;
    int32_t extensionBits = 0;
    std::vector<uint8_t> extensionData;  // the extension bits to write (else extensionBits random bits)
    int32_t endBit = 0;  // bits of the frame written up to the end of this subframe (length field included)
    bool layered = false;
    std::vector<ProGroup> groups;
    int32_t quantStep = 0;  // the subframe's step (base + coded value)
    int32_t modifierBits = 0;
    bool vectorCountCoded = false;
    std::vector<ProChannel> channels;  // in subframe order
    // Not empty: a pure-lossless subframe, whose bits after its pure-lossless flag these are.
    std::vector<uint8_t> pureLosslessBits;
};

struct ProFrame {
    std::vector<std::vector<int32_t>> tiles;  // per channel
    bool shared = false;
    int32_t postMatrix = 0;             // 0 none, 1 default (present, not explicit), 2 explicit
    std::vector<int32_t> matrixFields;  // explicit: channels^2 values -8..7
    int32_t drc = 0;
    int32_t startTrim = -1;
    int32_t endTrim = -1;
    std::vector<ProSubframe> subframes;  // in decoding order
    int32_t bits = 0;                    // written length, the length field included
};

// What a stream is made of; the generator fills frames from a seed.
struct ProStreamParams {
    std::string name;
    uint16_t channels = 2;
    uint32_t channelMask = 3;
    uint32_t sampleRate = 44100;
    uint16_t bitsPerSample = 16;
    uint16_t encodeOptions = 0xE0;  // frame lengths, 16 subframes at most, a dynamic-range byte
    uint16_t advancedOptions = 0;   // the extension layers' options
    uint32_t advancedOptions2 = 0;
    uint32_t blockAlign = 2048;
    uint32_t bytesPerSecond = 16000;
    int32_t frames = 6;
    uint32_t seed = 1;
    // What the generator puts in.
    bool layered = false;       // layered channel groups
    bool rotations = true;      // rotation groups (of three or more channels)
    bool escapes = true;        // big levels, step escapes, run-level escapes
    bool vectorCounts = false;  // vector counts coded
    bool postMatrix = true;
    bool extension = true;     // tile extension data
    bool sharedTiles = false;  // every frame shares its tiling
    // Coefficients drawn like real spectra (decaying with frequency, mostly small levels), steps
    // and scale factors of a moderate loudness: output meant to be heard and compared, not parsed.
    bool spectra = false;
    std::vector<int32_t> groupTypes;  // with spectra: the group types drawn from (default: all)
    // The decoder's table set (null: the built-in one).
    const WmaTableSet* tables = nullptr;
    // Band-adaptive coefficient coding (encode option 0x2000): writes a channel's coefficients in
    // place of the Pro codes, one bit per entry of `bits`, given the subframe's band edges and the
    // coded run's width.
    std::function<void(std::vector<uint8_t>& bits, const std::vector<int32_t>& levels,
                       const std::vector<int32_t>& edges, int32_t runBits)>
        bandAdaptiveCoefficients;
};

struct ProStream {
    ProStreamParams params;
    std::vector<ProFrame> frames;
    std::vector<uint8_t> bytes;  // the blocks back to back
    WmaHeadData head{};
    std::vector<uint8_t> asf;  // the same blocks in an ASF file
    int32_t levelShift = 0;    // the decoder keeps levels shifted left by this
};

FormatParams proFormat(const ProStreamParams& params);
std::vector<uint8_t> proExtradata(const ProStreamParams& params);

// Generates the frames from the params's seed and writes them. False with a message when the decoder
// the writer takes its layouts from could not be built.
bool writeProStream(const ProStreamParams& params, ProStream& out, std::string& error);

// Writes given frames (their contents already chosen) into `out` with the params's block align.
bool writeProFrames(const ProStreamParams& params, std::vector<ProFrame> frames, ProStream& out,
                    std::string& error);

}  // namespace codecpack::wma::test
