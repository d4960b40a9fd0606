// The tile header of the frequency extension's first form (version 1, and versions 2 and 3 while the
// alternative gains are on): the start-band code, the power-of-two counts of the gain and range codes,
// and the channel groups with their band counts and explicit width lists. Bits come from the second
// bit reader; a missing bit is 0x80040002.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaDecoderContext;

// The start band among N: 3 bits, with an escape to a truncated-binary code. The escape is only
// meaningful for N of 16 or more; below that it is refused (0x80040002).
int32_t wma_fex_read_start_band(WmaDecoderContext& context, int32_t n, int32_t& band);

// A power of two coded in unary: 1 doubled for every 1 bit before the first 0. 2^20 or more is refused.
int32_t wma_fex_read_power(WmaDecoderContext& context, int32_t& value);

// The channel groups of a tile over the taking-part channels `list` (count of them): each group's
// layout flags, band count and explicit widths (into the multiplier row of the group), and which
// channels join it. At most `maxGroups` groups; every count is checked before it sizes anything.
int32_t wma_fex_read_groups(WmaDecoderContext& context, WmaAudioObject& audio, const int32_t* list,
                            int32_t count, int32_t allChannelsTakePart);

}  // namespace codecpack::wma
