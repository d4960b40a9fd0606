// Decodes the blocks of one APE frame: residuals, the filter cascade of the compression level, the
// predictor and, for two-channel frames, the reconstruction of both channels.
#pragma once

#include <cstdint>

#include "ApeEntropyDecoder.h"
#include "ApeFilter.h"
#include "ApePredictor.h"

namespace codecpack::ape {

class ApeFrameDecoder {
public:
    static constexpr int kMaxFilters = 3;

    // Sets the stream's version, compression level and channel count (1 or 2) and sizes the filters;
    // false when memory runs out.
    bool configure(uint32_t version, uint32_t compressionLevel, int channels, const ApeKernels& kernels);

    // Reads the header of a frame of `blocks` blocks and resets every stage.
    ApeFrameHeader startFrame(ApeWordReader& in, uint32_t blocks);

    // Decodes the frame's next `count` blocks into `first` and, for two channels, `second`.
    // Returns 0, or -1 when the residual decoder met a symbol out of range.
    int decodeBlocks(ApeWordReader& in, int32_t* first, int32_t* second, int count);

    uint32_t flags() const { return header_.flags; }

private:
    void applyFilters(int channel, int32_t* data, int count);

    uint32_t version_ = 0;
    int channels_ = 0;
    int filterCount_ = 0;
    ApeFilter filters_[kMaxFilters][2];
    ApeEntropyDecoder entropy_;
    ApePredictor predictor_;
    ApeFrameHeader header_;
    uint32_t frameBlocks_ = 0;
    uint32_t blocksDecoded_ = 0;
};

}  // namespace codecpack::ape
