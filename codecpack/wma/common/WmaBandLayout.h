// Band layout: the band edges of every subframe size a stream can use (coefficient indexes on a
// perceptual frequency scale), computed once at set-up, and for version 3 the maps that carry a
// per-band array from one subframe size's layout to another's.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaChannelState;

inline constexpr int kWmaMaxBands = 28;
inline constexpr int kWmaMaxBandEdges = kWmaMaxBands + 1;

// Fills levelBandCounts and levelBandEdges (allocated by the caller) and points bandCount and
// bandEdges at level 0.
void wma_compute_band_edges(WmaAudioObject& audio);
// Version 3: fills the allocated band maps.
void wma_compute_band_maps(WmaAudioObject& audio);
// destination[k] = source[band of the source size's layout that holds the centre of band k of the
// destination size's layout], for k < count. Always 0.
int32_t wma_map_bands(const WmaAudioObject& audio, const int32_t* source, int32_t sourceSize,
                      int32_t* destination, int32_t destinationSize, int32_t count);

// Carries a channel's scale factors from the previous subframe's band layout to the current one.
int32_t wma_carry_scale_factors(WmaAudioObject& audio, WmaChannelState& channel);

}  // namespace codecpack::wma
