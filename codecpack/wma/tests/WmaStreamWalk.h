// Walks a WMA stream through the decoder's core entry points with the side-information observer
// installed, and keeps what the observer saw: every packet synchronisation, every subframe's side
// information and integer coefficients, every frame's length and every refusal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "WmaCoreRig.h"
#include "WmaObserver.h"

namespace codecpack::wma::test {

struct SeenChannel {
    friend bool operator==(const SeenChannel&, const SeenChannel&) = default;
    int32_t coded = 0;
    int32_t codedCount = 0;
    std::vector<int32_t> levels;     // the integer coefficients, from the low cut-off
    std::vector<int32_t> exponents;  // when sent in this subframe (exponent coding)
    bool envelopeSent = false;       // LPC: a new envelope was read
    std::vector<uint32_t> weights;   // LPC: the envelope weights of a new envelope
    uint32_t maxWeight = 0;
    std::vector<uint8_t> noiseFlags;  // per band from the first noise band (noise substitution)
    std::vector<int32_t> noisePowers;
    std::vector<uint8_t> lspIndices;  // LPC: the ten indices of a new envelope
    // Version 3.
    int32_t index = 0;  // the coded channel
    int32_t stepModifier = 0;
    bool scaleFactorsSent = false;
    int32_t scaleStep = 0;
    std::vector<int32_t> scaleFactors;  // when sent: bandCount entries
    int32_t codedLength = 0;
};

// Version 3: one channel group of a subframe.
struct SeenGroup {
    friend bool operator==(const SeenGroup&, const SeenGroup&) = default;
    uint32_t members = 0;  // bit c for coded channel c
    int32_t firstLayer = 0;
    int32_t predefined = 0;
    int32_t transformType = 0;
    std::vector<int32_t> angles;  // generic rotations
    std::vector<int32_t> signs;
    std::vector<int32_t> bandOn;  // bandCount flags
};

struct SeenSubframe {
    friend bool operator==(const SeenSubframe&, const SeenSubframe&) = default;
    int32_t frame = 0;  // index into Walk::frames of the frame it belongs to
    int32_t size = 0;
    int32_t msStereo = 0;
    int32_t quantStep = 0;
    int32_t bandCount = 0;
    std::vector<int32_t> bandEdges;  // bandCount + 1 edges of the subframe size's layout
    int32_t firstNoiseBand = 0;
    int32_t lowCutoff = 0;
    int32_t highCutoff = 0;
    int32_t noiseStartBin = 0;  // with noise substitution
    bool noise = false;
    bool lpc = false;
    std::vector<SeenChannel> channels;
    // Version 3.
    std::vector<std::vector<int32_t>> tiles;  // the frame's subframe sizes of every coded channel
    std::vector<SeenGroup> groups;
    int32_t extensionBits = 0;  // tile extension data announced
    int32_t vectorCountCoded = 0;
    int32_t endBit = 0;  // bits of the frame read when the subframe's coefficients were done
};

struct SeenFrame {
    friend bool operator==(const SeenFrame&, const SeenFrame&) = default;
    int32_t bits = 0;
    int32_t subframes = 0;
    uint32_t packet = 0;  // packets begun when the frame ended (1 = the first)
    // Version 3.
    int32_t frameLength = 0;
    int32_t startTrim = -1;  // -1: none
    int32_t endTrim = -1;
    int32_t dynamicRange = 0;
    std::vector<int32_t> postMatrix;  // channels x channels when present, else empty
};

struct SeenSync {
    WmaPacketSync sync;
    uint32_t packet = 0;
    size_t framesBefore = 0;  // frames and subframes seen before it
    size_t subframesBefore = 0;
};

struct Walk {
    std::vector<SeenSync> syncs;
    std::vector<SeenSubframe> subframes;
    std::vector<SeenFrame> frames;
    std::vector<int32_t> refused;
    std::vector<int32_t> decodeResults;  // every wma_core_decode result other than "needs input"
    bool stalled = false;                // the decoder kept asking to decode without input
    int32_t headerBits = 0;
    int32_t packetBits = 0;
    int32_t frameSize = 0;
    int32_t packets = 0;
};

// The head record's format for the core rig.
FormatParams formatOf(const WmaHeadData& head);

// The payload bytes of one stream of an ASF file, in order.
std::vector<uint8_t> streamBytes(const AsfFile& file, int stream);

// The observer that fills `walk`.
WmaObserver observerFor(Walk& walk);

// Builds a decoder for the stream, feeds it `bytes` (whole blocks) through the core entry points
// until the input is used up, and then ends the input. False with a message when no decoder could be
// built.
bool walkStream(const WmaHeadData& head, const std::vector<uint8_t>& bytes, Walk& walk, std::string& error,
                const WmaTableSet* tables = nullptr);

// The same walk past the stream layer: every block is cut into portions of the sizes given (used in
// turn), each handed to the decoder on its own, so that every parser stops and resumes at many
// places. With `limit`, the input ends after that many bytes, wherever they fall.
bool walkInPortions(const WmaHeadData& head, const std::vector<uint8_t>& bytes,
                    const std::vector<uint32_t>& sizes, Walk& walk, std::string& error,
                    size_t limit = SIZE_MAX);

// Feeds `bytes` to an existing rig until the callback has nothing more; the decode results other
// than "needs input" go to `walk`.
void feed(CoreRig& rig, const std::vector<uint8_t>& bytes, Walk& walk);

// Tells the decoder that no more input follows and lets it finish what it holds (the stream layer
// never says so: a client cannot tell the end of a stream).
void endInput(CoreRig& rig, Walk& walk);

}  // namespace codecpack::wma::test
