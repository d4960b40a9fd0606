// Reconstruction of the enhancement layer's coefficients: scaling by band levels (decibel gains,
// optionally through the nonlinear band table), scaling of mode 1's coded ranges, and the inverse
// channel transform of the layer's groups (plain from the start index, or masked to the positions
// the main layer left free).
#pragma once

#include <cstdint>

#include "WmaDecoderContext.h"
#include "WmaFraction.h"

namespace codecpack::wma {

struct WmaChannelState;
struct WmaEnhancementLayer;
struct WmaExtChannel;

// The gain of band `band`: 10^(x/20) with x = step modifier + (value - largest value) x step +
// quantisation step of the layer (the step modifier and values of a channel's extension part).
WmaFraction wma_enh_band_level_gain(const WmaEnhancementLayer& layer, const WmaExtChannel& part,
                                    int32_t band);
// The scalings below work on the coefficients, band values and ranges of the channel's extension part
// `part`; the channel gives its subframe size and headroom, and nothing is done for a derived channel.
// Mode 0: the bands of the layer's layout, from the start index up to `limit` (the subframe's
// transform length); the channel's headroom applies to every gain.
void wma_enh_band_gains(const WmaEnhancementLayer& layer, const WmaChannelState& channel,
                        const WmaExtChannel& part, int32_t limit, int32_t pureLosslessShift);
// Mode 1: each range j (pairs of first and last position, ended by -1) by g(b - list[j] * step),
// b = 16 with ranges per channel, else 0; with ranges as bits every range by the one start value.
void wma_enh_range_gains(const WmaEnhancementLayer& layer, const WmaChannelState& channel,
                         const WmaExtChannel& part);
// Mode 1 with ranges per channel: every coefficient of every range by 1361412608 / 2^(33 + h).
void wma_enh_range_scale(const WmaChannelState& channel, const WmaExtChannel& part);

// The inverse transform of one group over `channels` coefficient arrays (members in order): the
// main layer's bands with their flags, positions below `limit`; unmasked from `startIndex`, or,
// with `mask` (the first member's occupied positions), every position whose bit is clear.
// 0x80040002 for a group the routine cannot apply (more members than the matrix holds). The
// sum/difference form of a predefined pair (with 362/256 for bands turned off) needs both channels
// coded (`pairCoded`); a pair with a silent channel goes through the group's matrix like any other.
int32_t wma_enh_transform(const WmaChannelGroup& group, int32_t* const* channels, int32_t count,
                          const int32_t* mainEdges, int32_t mainBandCount, int32_t limit, int32_t startIndex,
                          const uint8_t* mask, bool pairCoded = true);

}  // namespace codecpack::wma
