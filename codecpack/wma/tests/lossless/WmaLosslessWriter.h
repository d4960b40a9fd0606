// A test-side writer of Lossless streams (format tag 0x163): it encodes known PCM by running the
// decoder's prediction chain forward (residue = sample - prediction through LPC, quantisation step,
// AC filter, two-channel decorrelation, multichannel LMS and the cascaded sign-LMS filters), writes
// the tile headers and Rice-coded residues, the frames with their lengths, the packets and an ASF
// file with the 18-byte extradata. Configurations are drawn from a seed within the legal ranges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "WmaCoreRig.h"

namespace codecpack::wma::test {

struct LosslessStreamParams {
    std::string name;
    uint16_t channels = 2;
    uint32_t channelMask = 3;
    uint32_t sampleRate = 44100;
    uint16_t bitsPerSample = 16;
    uint16_t encodeOptions = 0x1A0;  // LPC allowed, 16 subframes at most, range byte
    uint32_t blockAlign = 13375;
    int32_t frames = 4;
    uint32_t seed = 1;
    // What the generator draws from (each tile picks among what is allowed). The first four are
    // where libavcodec's decoder and this format's rules part ways; streams with them are checked by
    // their round trip alone (see referenceAgrees).
    bool cdlmsSent = false;     // CDLMS coefficients sent
    bool mclms = false;         // the multichannel filter (with and without sent coefficients)
    bool transients = false;    // transient positions (fast-update windows inside a subframe)
    bool averageStart = false;  // seekable tiles start the moving average from a value other than 0
    bool decorrelation = true;  // two-channel decorrelation (two-channel tiles only)
    bool acFilter = true;
    bool quantStep = false;  // steps above 1 (the source is then a multiple of 4)
    bool padding = false;    // zero low bits (the source is then a multiple of 4)
    bool lpc = false;        // LPC tiles (needs option 0x100)
    bool rawTiles = true;
    bool scalingZero = false;    // every filter with scaling 0
    bool silentChannel = false;  // the last channel is silent: its tiles are not coded
    bool oddOrders = false;      // CDLMS orders that are multiples of 8 but not of 16
};

struct LosslessStream {
    LosslessStreamParams params;
    std::vector<std::vector<int32_t>> source;  // per channel, frames x frameSize samples
    int32_t frameSize = 0;
    bool usesLpc = false;  // some tile uses the LPC stage
    // libavcodec's decoder is expected to give the source back: no LPC tile and none of the
    // features it reads otherwise than this format does.
    bool referenceAgrees() const {
        return !usesLpc && !params.cdlmsSent && !params.mclms && !params.transients && !params.averageStart;
    }
    std::vector<uint8_t> bytes;  // the blocks back to back
    WmaHeadData head{};
    std::vector<uint8_t> asf;
};

FormatParams losslessFormat(const LosslessStreamParams& params);

// Draws the source and the tile configurations from the seed and writes the stream. False with a
// message when the decoder the writer takes its layout from cannot be built. The draws do not depend
// on the block align: the same params with another block align give the same frames.
bool writeLosslessStream(const LosslessStreamParams& params, LosslessStream& out, std::string& error);

}  // namespace codecpack::wma::test
