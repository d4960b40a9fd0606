// Standard coefficient decoding (versions 1 and 2): each coded channel's quantised coefficients as
// run-level symbols, read from the main bit reader into the channel's coefficient area as integer
// levels. Every routine resumes after 0x80040004: the symbol state (coefficientPhase, symbolRun,
// symbolLevel, symbolSign), the position (sampleIndex) and the channel loop (channelLoopIndex) keep
// where it stopped.
#pragma once

#include <cstdint>

#include "WmaHuffman.h"

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaChannelState;
struct WmaCodeTable;

// coefficientPhase values of the symbol reader.
inline constexpr int32_t kWmaSymbolCode = 0;
inline constexpr int32_t kWmaSymbolEscapeLevel = 5;
inline constexpr int32_t kWmaSymbolEscapeRun = 6;

// One symbol into the audio object's symbolRun, symbolLevel (unsigned) and symbolSign.
int32_t wma_std_read_symbol(WmaDecoderContext& context, WmaChannelState& channel);
// The `count` coefficients of one channel from sampleIndex on; sets the channel's codedLength.
// 0x80040002 for a run past the channel's end.
int32_t wma_std_channel_coefs(WmaDecoderContext& context, WmaChannelState& channel, int32_t count);
// The context's standardCoefficientDecoder: the mono routine for one-channel streams, the
// multichannel routine (version 1 aligning to a byte after each channel) otherwise.
int32_t wma_std_coefs_mono(WmaDecoderContext* context, WmaChannelState* channel);
int32_t wma_std_coefs_multi(WmaDecoderContext* context, WmaChannelState* ignored);

// Fills the kWmaPairLookupSize entries of `lookup` from a complete run-level table.
void wma_std_fill_pair_lookup(const WmaCodeTable& table, WmaRunLevelPairs* lookup);

}  // namespace codecpack::wma
