// The enhancement layer's per-channel side information on the second reader: band values (the
// layer's scale factors, with prediction and optional reordering) and the coefficient ranges of
// mode 1. Every read is checked: a missing bit is 0x80040002, never a wait.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaChannelState;
struct WmaCodeTable;
struct WmaEnhancementLayer;
struct WmaExtChannel;

// One (run, level, sign) symbol into the extension records' run-level state; an escape holds
// `levelBits` + `runBits` + 1 bits. `count` closes the list on the end symbol.
int32_t wma_read_band_symbol(WmaDecoderContext& context, const WmaCodeTable& table, int32_t runBits,
                             int32_t levelBits, int32_t count);

// The band values of one channel (`count` of them) into its extension part: runs, reordering,
// prediction by mode (`part.layerPrediction`: 0 running sum from 45 / valueStep, 1 from the reference
// channel's values, 2 from the channel's previous values). `reference` is the reference channel's
// values.
int32_t wma_read_layer_values(WmaDecoderContext& context, const WmaChannelState& channel, WmaExtChannel& part,
                              WmaEnhancementLayer& layer, int32_t count, const int32_t* reference,
                              const WmaCodeTable& table);

// The ranges of one channel's extension part (`rangeCount` entries, at most 32): a run-level list,
// then running sums, closed by -1 when fewer than 32.
int32_t wma_read_range_list(WmaDecoderContext& context, WmaExtChannel& part, const WmaCodeTable& table);

// The coded order of reordered band values (flagged positions first), and its inverse.
void wma_enh_reorder_positions(const uint8_t* flags, int32_t count, int32_t* positions);

}  // namespace codecpack::wma

#include "WmaDecoderContext.h"

namespace codecpack::wma {

struct WmaEnhancementTables;

// The band values of every channel of the subframe (`list`: coded channel indices into `states` and
// into `parts`, the channels' extension parts), group by group: values kept from an earlier subframe
// are first carried to the current size; a group codes its values jointly (the first member in the
// subframe codes, the others copy) or per channel, each with its prediction mode, reorder bit and
// table.
int32_t wma_read_all_layer_values(WmaDecoderContext& context, WmaEnhancementLayer& layer,
                                  const WmaChannelState* states, WmaExtChannel* parts, const int16_t* list,
                                  int32_t count, const WmaChannelGroup* groups, int32_t groupCount,
                                  const WmaEnhancementTables& tables, int32_t frameSize);

}  // namespace codecpack::wma

namespace codecpack::wma {

// The spectral prediction filter of a channel's enhancement coefficients: per segment of the
// subframe, `order` coefficients of bits + 2 bits.
struct WmaEnhPredictionFilter {
    int32_t order = 0;
    int32_t bits = 1;
    int32_t segments = 1;
    int32_t segmentMask = 1;
    int32_t coefs[8][16] = {};
};

int32_t wma_read_filter_params(WmaDecoderContext& context, int32_t subframeSize,
                               WmaEnhPredictionFilter& filter);
// Runs the filter over the coefficients from `startIndex` (0x80040002 when the subframe does not split
// into the segments).
int32_t wma_apply_prediction_filter(const WmaEnhPredictionFilter& filter, int32_t* x, int32_t subframeSize,
                                    int32_t startIndex, int32_t pureLosslessShift);

}  // namespace codecpack::wma
