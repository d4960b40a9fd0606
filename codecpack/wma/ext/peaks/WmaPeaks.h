// Spectral peaks of the frequency extension: per channel a sorted list of isolated peak positions
// above a start bin that lives from frame to frame (kept in frame-size units, moved by small steps,
// dropped or joined by new ones), and per peak a level, a two-bin shape and a sign written straight
// into the channel's coefficients. The band values above the start band are flattened to one base
// level, so that the later reconstruction treats the peaks as carried by it. Every read is on the
// second reader; damaged data is refused (0x80040002) and never writes outside the list or the
// coefficients.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaChannelState;
struct WmaExtChannel;
struct WmaCodeTable;

inline constexpr int32_t kWmaMaxPeaks = 32;         // entries of a channel's peak list
inline constexpr int32_t kWmaPeakStateWords = 162;  // a channel's saved band values

// The peak codes, as the table set's `spectralPeaks` points at them (symbol tables): base offset
// (16 symbols), position update (12), level index (5), and the shapes of the two shape modes (4, 7).
struct WmaPeakCodeTables {
    const WmaCodeTable* baseOffset = nullptr;
    const WmaCodeTable* positionUpdate = nullptr;
    const WmaCodeTable* levelIndex = nullptr;
    const WmaCodeTable* shape4 = nullptr;
    const WmaCodeTable* shape7 = nullptr;
};

// The enhancement layer's band layout, which the peaks flatten while the layer is active.
struct WmaPeakBands {
    int32_t count = 0;
    const int16_t* edges = nullptr;  // count + 1 edges
};

// The first `count` list entries become -1 and the count 0.
void wma_clear_peaks(WmaExtChannel& channel, int32_t count);

// Level m of index i in a table of `size` Q16 values, continued linearly past its end.
int32_t wma_peak_level(const int32_t* table, int32_t size, int32_t i);

// The peaks of channel `channel` of the subframe; `found` says whether the channel keeps any.
// `enhancement` is the layer's layout (needed while the extension's enhancementActive is set). 0, 0x80040002
// for damaged data, 0x80004005 for a shape its mode does not have.
int32_t wma_read_peaks(WmaDecoderContext& context, int32_t channel, const WmaPeakBands* enhancement,
                       int32_t* found);

}  // namespace codecpack::wma
