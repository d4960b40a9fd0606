// Writes frequency-extension configuration headers bit by bit, the inverse of the decoder's readers, so
// that tests can hand-build headers from a parameter set and check what the decoder reads back.
#pragma once

#include <cstdint>

#include "WmaBitWriter.h"
#include "WmaFexConfig.h"

namespace codecpack::wma::test {

// A frequency code for a multiple of 125 Hz.
inline void putFrequency(WmaBitWriter& w, int32_t hz) {
    int32_t khz = hz / 1000;
    const int32_t part = hz % 1000;
    if (khz < 7) {
        w.put(static_cast<uint32_t>(khz), 3);
    } else {
        w.put(7, 3);
        khz -= 7;
        while (khz >= 3) {
            w.put(3, 2);
            khz -= 3;
        }
        w.put(static_cast<uint32_t>(khz), 2);
    }
    if (part == 0) {
        w.putBit(0);
    } else if (part % 250 == 0) {
        w.putBit(1);
        w.put(static_cast<uint32_t>(part / 250 - 1), 2);
    } else {
        w.putBit(1);
        w.put(3, 2);
        w.put(static_cast<uint32_t>((part - 125) / 250), 2);
    }
}

// The version-2 kilohertz code of k (end = sampleRate/2 - 1000 k - 499).
inline void putEndKhz(WmaBitWriter& w, int32_t k) {
    while (k >= 3) {
        w.put(3, 2);
        k -= 3;
    }
    w.put(static_cast<uint32_t>(k), 2);
}

inline void putNoise(WmaBitWriter& w, const WmaFexParamSet& s) {
    w.putBit(s.noiseOn != 0);
    if (s.noiseOn != 0) w.put(static_cast<uint32_t>(s.noiseLevel - 1), 2);
}

inline void putPresetSelect(WmaBitWriter& w, const WmaFexParamSet& s) {
    w.putBit(s.presetTableSelect != 0);
    if (s.presetTableSelect != 0) w.putBit(s.presetTableSelect == 2);
}

// The preset field: a preset code of a row's column (codes 0..2 for select 1 are plain 2-bit values;
// the tests use codes 0, 1, 2 and 12+ / 24+), or the four flags.
inline void putPresetCode(WmaBitWriter& w, int32_t select, int32_t code) {
    const int32_t base = select == 1 ? 12 : 24;
    if (code < 3) {
        w.put(static_cast<uint32_t>(code), 2);
    } else {
        w.put(3, 2);
        w.put(static_cast<uint32_t>(code - base), select == 1 ? 2 : 3);
    }
}

inline void putPresetFlags(WmaBitWriter& w, const WmaFexParamSet& s) {
    for (int32_t f : s.presetFlags) w.putBit(f != 0);
}

// Group A of version 2, with the end as a kilohertz code k.
inline void putGroupA(WmaBitWriter& w, const WmaFexParamSet& s, int32_t endK) {
    putNoise(w, s);
    w.put(static_cast<uint32_t>(s.channelOptionA), 2);
    w.put(static_cast<uint32_t>(s.channelOptionB), 2);
    putPresetSelect(w, s);
    if (s.presetTableSelect <= 1) {
        w.putBit(s.channelOptionC != 0);
        w.put(static_cast<uint32_t>(s.channelOptionD), 2);
    }
    putEndKhz(w, endK);
}

// Values set-up; with a preset the caller passes its code.
inline void putValuesSetup(WmaBitWriter& w, const WmaFexParamSet& s, int32_t presetCode) {
    w.putBit(s.valueCodingMode == 3);
    w.put(static_cast<uint32_t>(s.scaleCode), 3);
    if (s.presetTableSelect != 0)
        putPresetCode(w, s.presetTableSelect, presetCode);
    else
        putPresetFlags(w, s);
}

}  // namespace codecpack::wma::test
