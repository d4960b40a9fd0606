// Coded values of the frequency extension: the sizes of the range code, the index code with its
// prediction window and escape, the maps between indexes and values, and the decibel gains the
// band indexes stand for.
#pragma once

#include <cstdint>

#include "WmaFraction.h"

namespace codecpack::wma {

struct WmaBitReader;

// The range code of one parameter: its allowed values, index levels and the window around a
// prediction.
struct WmaFexCodeRange {
    int32_t rangeMin = 0;
    int32_t rangeMax = 0;
    int32_t rangeLevels = 16;
    int32_t rangeBits = 4;
    int32_t windowBelow = 0;
    int32_t windowAbove = 1;
    int32_t windowSize = 1;
    int32_t windowBits = 1;
    int32_t outsideCount = 14;
    int32_t outsideBits = 4;
    int32_t outsideThreshold = 2;
    int32_t predictedIndex = 0;
};

// Derives the code sizes from rangeLevels = count * unit.
void wma_fex_range_sizes(WmaFexCodeRange& range, int32_t count, int32_t unit);

// The smallest d with 2^d >= n (0 when n < 2).
int32_t wma_fex_ceil_log2(int64_t n);

// The window of indexes around predictedIndex that window codes reach.
void wma_fex_window(const WmaFexCodeRange& range, int32_t& lo, int32_t& hi);

// Index i mapped to a value near prediction p over [lo, hi] with N levels; the prediction's own index
// maps back to it exactly.
int32_t wma_fex_index_near(int32_t i, int32_t levels, int32_t lo, int32_t hi, int32_t p);
// Index i mapped to a value of the range, around `prediction` when `hasPrediction`.
int32_t wma_fex_index_to_value(const WmaFexCodeRange& range, int32_t i, bool hasPrediction,
                               int32_t prediction);

// Reads one parameter in [rangeMin, rangeMax]: relative to the prediction (a bit for "equal", else a
// window code or an escaped index) or as a plain index. 0x80040002 for a range, prediction or value
// out of bounds, or missing bits; `value` is 0 then.
int32_t wma_fex_read_coded_value(WmaBitReader& reader, WmaFexCodeRange& range, bool hasPrediction,
                                 int32_t prediction, int32_t& value);

// Gain of the level value / 2^fracBits * step dB, fraction bits reduced by gainFracAdjust.
WmaFraction wma_fex_value_to_gain(int32_t step, int32_t fracBits, int32_t value, int32_t gainFracAdjust);

// Gain of an integer index v in `step` dB steps, the index normalised first.
WmaFraction wma_fex_index_gain(int32_t step, int32_t v, int32_t gainFracAdjust);

// Energy index (in `valueCodingMode` dB steps, never negative) of the coefficients just below
// rangeStart, over the smallest multiple of the first band width that is at least 10.
int32_t wma_fex_base_index(const int32_t* coefficients, int32_t rangeStart, int32_t firstWidth,
                           int32_t fracBits, int32_t gainFracAdjust, int32_t valueCodingMode);

}  // namespace codecpack::wma
