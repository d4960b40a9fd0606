// Sizes and windows of the frequency extension that follow from the stream's options and the current
// parameter set: band capacity and stride, start and count code widths, gain index sizes, tonal-region
// run lengths, the window a copy source may come from and the prediction of a coded parameter.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaFexCapacity {
    int32_t maxBands = 16;  // B = 16 * 2^k
    int32_t stride = 16;    // per-channel band slots: B, or 2B for mode 1's two sub-blocks
    int32_t rangeUnit = 0;  // mode 1 only
    int32_t gainUnit = 0;   // mode 1 only
};

// From the extension mode (1, 2, 3) and the advanced option bits: mode 1 reads k from bits 6-8 and its
// units from bits 0-2 and 3-5, modes 2 and 3 read k from bits 7-9.
WmaFexCapacity wma_fex_capacity(int32_t mode, uint32_t advancedOptions);
// Bits of the coded start band: with r = (sampleRate/2 - 4000) / 1000, bit_length(r - 1) + 1 when r > 1.
int32_t wma_fex_start_code_bits(int32_t sampleRate);
// bit_length(B / 2).
int32_t wma_fex_band_count_bits(int32_t maxBands);

struct WmaFexGainSizes {
    int32_t gainIndexLimit = 0;
    int32_t gainIndexBits = 0;  // smallest d with 2^d >= limit
    int32_t gainExtraBits = 0;  // bit_length(limit / 234)
};
WmaFexGainSizes wma_fex_gain_sizes(int32_t count, int32_t unit);

struct WmaFexRegionRuns {
    int32_t regionRunCode = 0;
    int32_t regionMinRun = 0;
    int32_t regionWidthCode = 0;
    int32_t regionMaxWidth = 0;
    int32_t regionPolicy = 0;
};
// Run lengths of the tonal regions: version 2 maps step codes 1..3 to 150, 300, 450 Hz (code 0 gives 1,
// others 2); version 3 takes 150 * (code + 1) Hz for both the run and the width. In bins of a block of
// `extensionEnd` over sampleRate/2, at least 2.
WmaFexRegionRuns wma_fex_region_runs(int32_t version, int32_t stepCode, int32_t secondStepCode,
                                     int32_t stepMode, int32_t extensionEnd, int32_t sampleRate);

// What a copy window depends on.
struct WmaFexWindowInputs {
    int32_t bandIndex = 0;
    int32_t fixedBandCount = 0;
    int32_t upperRule = 0;  // the channel's option A: 0 range start, 1 band start, 2/3 extension end
    int32_t widthRule = 0;  // the channel's option B
    int32_t rangeStart = 0;
    int32_t bandStart = 0;
    int32_t extensionEnd = 0;
    int32_t layoutVersion = 0;
    int32_t ownStartLimit = 0;
    int32_t ownStartMode = 0;
    int32_t allowShortSource = 0;
    int32_t sourceShiftKHz = 0;
    int32_t sampleRate = 44100;
    int32_t rangeLevels = 16;
};
// [rangeMin, rangeMax] of a parameter of kind k for band offset a; `prediction` when it is coded
// relative to one.
void wma_fex_copy_window(const WmaFexWindowInputs& in, int32_t a, int32_t kind, bool relative,
                         int32_t prediction, int32_t& rangeMin, int32_t& rangeMax);

// The running predictions of the coded band parameters of one channel.
struct WmaFexPredictor {
    int32_t runningSource = 0;
    int32_t runningSourceB = 0;
    int32_t runningSourceC = 0;
    int32_t ownStartLimit = 0;
    int32_t ownStartMode = 0;
    int32_t predictionReset = 1;
    int32_t bandModesOn = 0;
    int32_t bandStart = 0;
    int32_t bandWidth = 0;
};
// The base-path prediction of a parameter of kind k within [rangeMin, rangeMax].
int32_t wma_fex_source_prediction(const WmaFexPredictor& p, int32_t kind, int32_t rangeMin, int32_t rangeMax);
// Whether kind k is coded relative to its prediction.
bool wma_fex_source_coded(const WmaFexPredictor& p, int32_t version, int32_t fromBase, int32_t altGainActive,
                          int32_t kind, int32_t optionA, int32_t optionB);
// Advances the predictions past a stored value of kind k; returns the value.
int32_t wma_fex_store_param(WmaFexPredictor& p, int32_t kind, int32_t value);
// After a band: the first copy-like band with coded modes ends the channel's prediction reset.
void wma_fex_end_band_update(WmaFexPredictor& p, int32_t bandMode);

}  // namespace codecpack::wma
