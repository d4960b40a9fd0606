// Frequency-extension coded band parameters.
#include "WmaFexParam.h"

#include "WmaAudioObject.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexHeaders.h"
#include "WmaFexMasks.h"
#include "WmaFexPrepare.h"

namespace codecpack::wma {

// Reads one band parameter and gathers the inputs for that read. The reader first computes the
// window the parameter may take, picks a prediction inside it when the value is coded relatively,
// and then recomputes the window around that prediction before the value is read. The running
// predictions are updated last, and a failed read returns before that update. The gathering
// function copies the state of the current channel and band into a plain struct, which the reader
// copies again and completes from the predictor and the code range.
int32_t wma_read_fex_param(WmaBitReader& reader, WmaFexCodeRange& range, WmaFexPredictor& predictor,
                           const WmaFexParamInputs& in, int32_t kind, int32_t& value) {
    value = 0;
    WmaFexWindowInputs window = in.window;
    window.bandStart = predictor.bandStart;
    window.rangeLevels = range.rangeLevels;
    const int32_t width = predictor.bandWidth;
    const bool relative = wma_fex_source_coded(predictor, in.version, in.fromBase, in.altGainActive, kind,
                                               in.optionA, in.optionB);
    int32_t lo = 0;
    int32_t hi = 0;
    wma_fex_copy_window(window, width, kind, false, 0, lo, hi);
    int32_t prediction = 0;
    if (relative) {
        // The prediction is taken inside the window the plain code would have, so the window around it
        // always holds it.
        prediction = wma_fex_source_prediction(predictor, kind, lo, hi);
        wma_fex_copy_window(window, width, kind, true, prediction, lo, hi);
    }
    range.rangeMin = lo;
    range.rangeMax = hi;
    if (const int32_t rc = wma_fex_read_coded_value(reader, range, relative, prediction, value); rc != 0)
        return rc;
    wma_fex_store_param(predictor, kind, value);
    return 0;
}

WmaFexParamInputs wma_fex_param_inputs(const WmaAudioObject& audio, int32_t altGainActive, int32_t optionA,
                                       int32_t optionB, int32_t sourceShiftKHz) {
    WmaFexParamInputs in;
    // Without frequency-extension state the struct goes back with its defaults.
    if (wma_ext(audio).fex == nullptr) return in;
    const WmaFexState& fex = *wma_ext(audio).fex;
    in.version = fex.version;
    in.fromBase = fex.fromBase;
    in.altGainActive = altGainActive;
    in.optionA = optionA;
    in.optionB = optionB;
    WmaFexWindowInputs& w = in.window;
    w.bandIndex = fex.bandIndex;
    w.fixedBandCount = fex.bands.fixedBandCount;
    const int32_t c = fex.channelIndex;
    // Channel c needs (c + 1) * 23 words in the vector, so channel 2 needs 69. For a channel
    // outside the records the two rules keep their defaults.
    if (c >= 0 && static_cast<size_t>(c + 1) * kWmaExtRecordWords <= audio.channelExtRecords.size()) {
        const int32_t* record = audio.channelExtRecords.data() + static_cast<size_t>(c) * kWmaExtRecordWords;
        w.upperRule = record[kWmaExtWordOptionA];
        w.widthRule = record[kWmaExtWordOptionA + 1];
    }
    w.rangeStart = fex.rangeStart;
    w.bandStart = fex.bandStart;
    w.extensionEnd = fex.extensionEnd;
    w.layoutVersion = fex.layoutVersion;
    w.ownStartLimit = fex.bands.ownStartLimit;
    w.ownStartMode = fex.ownStartMode;
    w.allowShortSource = fex.allowShortSource;
    w.sourceShiftKHz = sourceShiftKHz;
    w.sampleRate = audio.sampleRate;
    // This value and bandStart are provisional: wma_read_fex_param replaces both in its own copy
    // of the window.
    w.rangeLevels = fex.range.rangeLevels;
    return in;
}

}  // namespace codecpack::wma
