// One coded band parameter of the frequency extension, end to end: the window of source positions it
// may take for its kind and band, whether it is coded relative to its prediction, the read itself and
// the update of the running predictions.
#pragma once

#include <cstdint>

#include "WmaFexSetup.h"
#include "WmaFexValues.h"

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaBitReader;

// What the window and the relative coding of a parameter depend on beyond the predictor.
struct WmaFexParamInputs {
    WmaFexWindowInputs window;  // its bandStart is taken from the predictor
    int32_t version = 0;
    int32_t fromBase = 0;
    int32_t altGainActive = 0;
    int32_t optionA = 0;  // relative coding of kinds 0 and 2
    int32_t optionB = 0;  // relative coding of the odd kinds
};

// Reads a parameter of kind `kind` for the predictor's current band (bandStart, bandWidth): sets
// range.rangeMin/rangeMax, reads the value relative to its prediction or as a plain index, and stores
// it into the running predictions. 0x80040002 for a window with no room, a prediction or value outside
// it, or missing bits; `value` is 0 then.
int32_t wma_read_fex_param(WmaBitReader& reader, WmaFexCodeRange& range, WmaFexPredictor& predictor,
                           const WmaFexParamInputs& in, int32_t kind, int32_t& value);

// The inputs as the extension's frequency-extension state holds them for its current channel and
// band (record words 11 and 12 of `fex.channelIndex`); the configuration's switches are passed in.
WmaFexParamInputs wma_fex_param_inputs(const WmaAudioObject& audio, int32_t altGainActive, int32_t optionA,
                                       int32_t optionB, int32_t sourceShiftKHz);

}  // namespace codecpack::wma
