// The small steps around the frequency extension's band walk: preparing a band (whether the coefficient
// masks apply and which row), merging the mask bits of the channels of one mask group, the lists of
// channels that take part in a subframe or an extension tile, and the switch between the base path and
// the tile path. All work on the extension's `fex` state and the 23-word channel records.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaAudioObject;

// Words of a channel's extension record these steps read.
inline constexpr int32_t kWmaExtWordOptionA = 11;
inline constexpr int32_t kWmaExtWordStartFromBase = 15;

// Selects channel c's mask row (full, or half with `half`): in mode 1 row 0 when `noGroup`, else its
// group id + 1; in modes 2 and 3 the channel's own row, or its channel-extension group's row while the
// channel extension is on and the stream did not start afresh. 0x80040002 for a row the storage lacks.
int32_t wma_fex_channel_mask(WmaAudioObject& audio, int32_t channel, int32_t noGroup, int32_t half);

// 1 when none of the transform groups holding the current channel (`fex.channelIndex`, word 14) has
// its transform on in transform bands [first, end); else 0.
int32_t fex_band_alone(const WmaAudioObject& audio, int32_t first, int32_t end);
// The same for channel c and one transform band k; 1 for a channel alone in its mask group.
int32_t fex_member_band_alone(const WmaAudioObject& audio, int32_t channel, int32_t band);

// ORs the mask bits of every channel of a mask group into the group's row, band by transform band,
// then copies them back into each member's row; bands where the channel's transform is off stay as
// they are unless masks are in use. Runs once until the mask cache is dropped.
void fex_merge_masks(WmaAudioObject& audio);

// Prepares band `band` of the second list (with `fex.bandStart` and `fex.bandWidth` set): decides
// `noGroup` and `maskedMode`, merges the masks when needed, selects the channel's row and filters it.
// 0, or 0x80040002 for a row the storage does not hold.
int32_t fex_prepare_band(WmaAudioObject& audio, int32_t band);

// Words 13 and 14 of channel c's record from the subframe's transform groups (layout version 0: all
// subframe channels linked).
void wma_fex_channel_links(WmaAudioObject& audio, int32_t channel);
// Whether channel c takes part in the frequency extension of the subframe.
int32_t fex_takes_part(const WmaAudioObject& audio, int32_t channel);
// The base path's list of taking-part channels (`fex.fexChannelList`, `takingPartCount`, each
// channel's `fexCoded`, `fexTileValid`). Returns 1 when some channel was listed.
int32_t fex_list_coded_channels(WmaAudioObject& audio);
// The list for the ring's first tile waiting for frequency-extension parameters: every channel of the
// tile but the LFE. Returns 1 when some channel was listed and the ring has waiting tiles.
int32_t fex_list_tile_channels(WmaAudioObject& audio);
// Switches the tile path on (`fromBase` 1) or off (the tile and the channels' source tiles dropped).
// Nothing for version 1.
int32_t fex_set_tile_path(WmaAudioObject& audio, int32_t on);

}  // namespace codecpack::wma
