// The coefficient mask rows of the audio object as the frequency extension uses them: selecting a
// (full or half) row, filtering a row once per run length, clearing all rows and the cache, and a row
// made from a list of values.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaAudioObject;

// Selects full row `row` (or, in mode 1, half row `row`) as currentMask. 0x80040002 for a row the
// storage does not hold.
int32_t wma_fex_select_mask(WmaAudioObject& audio, int32_t row, int32_t half);
// Filters row `row` over `blockSize` positions with run `minRun` (with `splitTransform` the half row
// is made first and the full row takes run 2 * minRun), unless it was filtered with that run since the
// last clearing; a different run drops the whole cache first.
int32_t wma_fex_build_mask(WmaAudioObject& audio, int32_t row, int32_t minRun, int32_t splitTransform,
                           int32_t blockSize);
void wma_fex_clear_masks(WmaAudioObject& audio);
// The selected row from values: bit i set for each nonzero value i < count.
void wma_fex_values_mask(WmaAudioObject& audio, const int32_t* values, int32_t count);

}  // namespace codecpack::wma
