// Band-adaptive coefficient coding: the table set of each of the four symbol kinds (four-value,
// two-value, one-value, run-level) is chosen anew for runs of bands. One state machine serves the
// main layer (resumable: a shortage answers 0x80040004 and the next call goes on at the same field)
// and the enhancement layer on the second reader (not resumable: a missing bit is 0x80040002). Each
// call hands out one (run, level, sign) triple in the audio object's symbolRun, symbolLevel and
// symbolSign; a level of 0 means the block is finished. The placement loops here turn the triples
// into coefficients.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaChannelState;
struct WmaExtChannel;
struct WmaBitReader;
struct WmaAudioObject;
struct WmaBandAdaptiveTables;

// coefPhase values of the band-adaptive machine.
enum WmaBandPhase : int32_t {
    kWmaBandQuad = 1,
    kWmaBandPair = 2,
    kWmaBandSingle = 3,
    kWmaBandSingleEscape = 4,
    kWmaBandSigns = 5,
    kWmaBandLargeQuad = 6,
    kWmaBandLargePair = 7,
    kWmaBandLargeSingle = 8,
    kWmaBandRunLevel2 = 9,
    kWmaBandChooseQuad = 10,
    kWmaBandChoosePair = 11,
    kWmaBandChooseSingle = 12,
    kWmaBandChooseRunLevel = 13,
    kWmaBandDeliver = 14,
    kWmaBandRunLevel = 15,
    kWmaBandEscapeRun = 16,
    kWmaBandEscapeLevel = 17,
    kWmaBandEscapeSign = 18,
    kWmaBandPairSign = 19,
};

// An escape value plus `offset`: prefix 0 then 8 bits, 10 then 16, 110 then 24, 111 then 24 and 7
// bits. The prefix read and a first part survive a shortage in `state` and `high` (0 = nothing
// read), so that a repeated call resumes where the input ran out.
int32_t wma_read_escape_value_resumable(int32_t offset, WmaBitReader& reader, int32_t& state, int32_t& high,
                                        int32_t* value);
// A coded run with `bits` = runBits: all bits are made available first; 0 -> 0; 10 + 2 bits -> 1..4;
// 110 + bits -> 4 + value; 111 is damaged data.
int32_t wma_read_coded_run_strict(int32_t bits, WmaBitReader& reader, int32_t* run);

// The table choice of kind k (0 four-value .. 3 run-level) for the current band.
int32_t wma_choose_table_set(WmaDecoderContext& context, int32_t kind);

// Resets the machine for a new channel and leaves it at the four-value table choice.
void wma_band_coder_reset(WmaDecoderContext& context);
// One value (or the end of the block) through the machine; reads the second reader when the context
// says so. 0, 0x80040004 (main reader only), 0x80040002, or a reader error.
int32_t wma_band_coder_next(WmaDecoderContext& context, WmaChannelState& channel);

// Slot routines of the main layer (the vector and run-level phases are one machine: both names
// resume it) and its placement: each value goes to the channel's coefficients at sampleIndex + run + 1.
int32_t wma_pro_vectors_banded(WmaDecoderContext* context, WmaChannelState* channel);
int32_t wma_pro_runlevel_banded(WmaDecoderContext* context, WmaChannelState* channel);
// The entry of the main layer's band-adaptive coding: resets and decodes the channel.
int32_t wma_pro_coef_start_banded(WmaDecoderContext* context, WmaChannelState* channel);

// Enhancement-layer coefficients on the second reader.
int32_t wma_enh_coef_start(WmaDecoderContext* context, WmaChannelState* channel);
int32_t wma_enh_coef_vector(WmaDecoderContext* context, WmaChannelState* channel);
int32_t wma_enh_coef_runlevel(WmaDecoderContext* context, WmaChannelState* channel);

// Placement loops of the enhancement layer (start index S of the layer; values go to the
// extensionCoefficients of the channel's extension part, nothing is stored for a derived channel).
int32_t wma_enh_place_plain(WmaDecoderContext& context, WmaChannelState& channel, WmaExtChannel& part);
int32_t wma_enh_place_offset(WmaDecoderContext& context, WmaChannelState& channel, WmaExtChannel& part,
                             int32_t startIndex);
// Peak order: the coded order visits `peak` and `start` alternately outward from them.
int32_t wma_enh_place_peak_order(WmaDecoderContext& context, WmaChannelState& channel, WmaExtChannel& part,
                                 int32_t startIndex, int32_t peak, int32_t start);
// The next symbol through the installed decoder (audio.symbolRun holds its run) as a signed
// coefficient value; `done` when the block ended with it. For the placements of other files.
int32_t wma_enh_next_value(WmaDecoderContext& context, WmaChannelState& channel, int32_t* value, bool* done);
// The order table of the peak-ordered placement (`entries` of them).
void wma_enh_peak_order_table(int32_t peak, int32_t start, int16_t* order, int32_t entries);

}  // namespace codecpack::wma
