// Two coded orders of the enhancement layer's coefficients: the interleaved order, which visits the
// neighbourhoods of evenly spaced (harmonic) positions round by round, and the parameters of the
// peak order. A bad parameter is damaged data (0x80040002), never an order that leaves the subframe.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaChannelState;
struct WmaExtChannel;

// The largest subframe the orders are made for.
inline constexpr int32_t kWmaEnhMaxOrder = 8192;

// Period, fraction, first and last group and width of the interleaved order into the channel's
// extension part (subframe size n = channel.subframeSize).
int32_t wma_read_interleave_params(WmaDecoderContext& context, const WmaChannelState& channel,
                                   WmaExtChannel& part);
// The group starts of the interleaved order `part` describes for a subframe of n; returns their count
// (at most `room`).
int32_t wma_enh_interleave_starts(const WmaExtChannel& part, int32_t n, int16_t* starts, int32_t room);
// The coded order of a subframe of n (n entries, a permutation of 0..n-1). 0x80040002 when the
// parameters do not make one.
int32_t wma_enh_interleave_order(const WmaExtChannel& part, int32_t n, int16_t* order);
// The channel's symbols placed in the interleaved order, from `startIndex` (values to the part's
// extensionCoefficients, none for a derived channel).
int32_t wma_place_interleaved(WmaDecoderContext& context, WmaChannelState& channel, WmaExtChannel& part,
                              int32_t startIndex);

// The peak position and start of the peak order into the channel's extension part.
int32_t wma_read_peak_params(WmaDecoderContext& context, const WmaChannelState& channel, WmaExtChannel& part);

}  // namespace codecpack::wma
