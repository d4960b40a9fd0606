// Channel-extension mixing: every channel of a tile gets the coded spectrum scaled per band plus a
// decorrelated signal taken from its own earlier output through a band-domain all-pass history.
#pragma once

#include <cstdint>

#include "WmaAudioObject.h"
#include "WmaExtTypes.h"

namespace codecpack::wma {

// Builds the history on the state's current layout at the ring's largest tile size: 0, 0x80040002
// when that layout has more bands than the stream allows, 0x8007000E.
int32_t wma_chex_history_init(WmaAudioObject& audio, WmaChexHistory& history);
void wma_chex_history_clear(WmaAudioObject& audio);
void wma_chex_history_free(WmaChexHistory& history);

// The history's three steps for one channel: the all-pass filter of every region, the store of a
// tile's scaled spectrum (n coefficients) and the extraction of the delayed signal (delay set d).
void wma_chex_history_filter(WmaChexHistory& history, int32_t channel);
void wma_chex_history_store(WmaChexHistory& history, int32_t channel, const int32_t* spectrum, int32_t n);
void wma_chex_history_extract(const WmaChexHistory& history, int32_t channel, int32_t d, int32_t* out,
                              int32_t n);

// Sum of squares of n samples.
int64_t wma_chex_band_energy(const int32_t* samples, int32_t n);

// Rewrites buffer (the tile's coded spectrum) into channel's spectrum; spectrum is scratch of the
// tile's size. 0 or 0x80040002 for missing or inconsistent parameter sets.
int32_t wma_chex_mix_tile_channel(WmaExtTile& tile, WmaAudioObject& audio, int32_t channel, int32_t* buffer,
                                  int32_t* spectrum);

}  // namespace codecpack::wma
