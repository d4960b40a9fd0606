// Frame-level pipeline of the APE decoder.
#include "ApeFrameDecoder.h"

#include <algorithm>

namespace codecpack::ape {
namespace {

// Turns a frame's coded bytes into samples by running residual decoding, the filters and the
// predictor in place on the caller's buffers. configure comes first, then startFrame for each
// frame, then decodeBlocks until the frame's blocks are done. The flags read by startFrame choose
// the silent, one-channel or two-channel path for the whole frame.
struct FilterShape {
    int order;
    int shift;
};

// Filters per compression level, in the order they apply to the residuals.
struct LevelFilters {
    uint32_t level;
    int count;
    FilterShape filters[ApeFrameDecoder::kMaxFilters];
};

// A level not listed here, such as 1000, runs without filters.
constexpr LevelFilters kLevels[] = {
    {2000, 1, {{16, 11}, {0, 0}, {0, 0}}},
    {3000, 1, {{64, 11}, {0, 0}, {0, 0}}},
    {4000, 2, {{32, 10}, {256, 13}, {0, 0}}},
    {5000, 3, {{16, 11}, {256, 13}, {1280, 15}}},
};

}  // namespace

bool ApeFrameDecoder::configure(uint32_t version, uint32_t compressionLevel, int channels,
                                const ApeKernels& kernels) {
    version_ = version;
    channels_ = channels;
    filterCount_ = 0;
    entropy_.setVersion(version);
    const LevelFilters* level = nullptr;
    for (const LevelFilters& l : kLevels) {
        if (l.level == compressionLevel) level = &l;
    }
    bool sized = true;
    // Unused slots are configured with order 0, so no filter of an earlier level stays active.
    for (int f = 0; f < kMaxFilters; ++f) {
        const FilterShape shape =
            level != nullptr && f < level->count ? level->filters[f] : FilterShape{0, 0};
        for (ApeFilter& filter : filters_[f])
            sized = filter.configure(shape.order, shape.shift, kernels) && sized;
    }
    // Filters that could not be sized stay off; the adapter forgets the head data.
    if (sized && level != nullptr) filterCount_ = level->count;
    return sized;
}

ApeFrameHeader ApeFrameDecoder::startFrame(ApeWordReader& in, uint32_t blocks) {
    header_ = entropy_.startFrame(in);
    frameBlocks_ = blocks;
    blocksDecoded_ = 0;
    for (int f = 0; f < filterCount_; ++f) {
        for (ApeFilter& filter : filters_[f]) filter.reset();
    }
    predictor_.reset();
    return header_;
}

void ApeFrameDecoder::applyFilters(int channel, int32_t* data, int count) {
    const bool runningAverage = version_ >= 3980;
    for (int f = 0; f < filterCount_; ++f) filters_[f][channel].apply(data, count, runningAverage);
}

int ApeFrameDecoder::decodeBlocks(ApeWordReader& in, int32_t* first, int32_t* second, int count) {
    blocksDecoded_ += static_cast<uint32_t>(count);
    const bool oneChannel = channels_ == 1 || (header_.flags & 7u) == 4u;
    // One channel is silent with bit 0 alone, two channels need both bits: flags 3 silence a
    // stereo frame, flags 1 do not.
    const bool silent = (header_.flags & 1u) != 0 && ((header_.flags & 2u) != 0 || oneChannel);
    int result = 0;
    if (silent) {
        std::fill(first, first + count, 0);
        if (channels_ == 2) std::fill(second, second + count, 0);
    } else if (oneChannel) {
        // After a failure the later stages still run, on residuals that are 0 from the failing one
        // on.
        result = entropy_.decodeResiduals(in, first, nullptr, count);
        applyFilters(0, first, count);
        predictor_.monoFrame(first, count);
        if (channels_ == 2) std::copy(first, first + count, second);
    } else {
        result = entropy_.decodeResiduals(in, first, second, count);
        applyFilters(0, first, count);
        applyFilters(1, second, count);
        predictor_.stereoFrame(first, second, count);
    }
    // Silent and failed frames end here too, since blocks are counted before any decoding.
    if (blocksDecoded_ >= frameBlocks_) entropy_.finish(in);
    return result;
}

}  // namespace codecpack::ape
