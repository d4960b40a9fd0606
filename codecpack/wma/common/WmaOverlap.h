// Overlap of consecutive subframes (versions 1 and 2): the transition bounds, the per-channel sine
// recurrence, the cross-fade that undoes the transform's time-domain aliasing, and the start delay.
// A channel's `samples` index 0 is the boundary between its previous and its current subframe; the
// inverse transform leaves the current subframe's values at 0..cur-1, and the overlap turns the
// transition around index 0 into output samples, removing the coefficients' guard bits once.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaChannelState;

// The transition at the start of a subframe of size b after one of size a, in samples of the
// current subframe: [start, end).
void wma_overlap_left_bounds(const WmaAudioObject& audio, int32_t a, int32_t b, int32_t* start, int32_t* end);
// The transition at the end of a subframe of size b before one of size c, offset by d.
void wma_overlap_right_bounds(const WmaAudioObject& audio, int32_t side, int32_t b, int32_t c, int32_t d,
                              int32_t* start, int32_t* end);
// Sets the sine recurrence of every channel of the subframe for its left transition.
void wma_init_window_rotation(WmaAudioObject& audio);
// The cross-fade of one channel, and of two channels that share the first one's recurrence.
void wma_overlap_channel(const WmaAudioObject& audio, WmaChannelState& channel);
void wma_overlap_channel_pair(const WmaAudioObject& audio, WmaChannelState& first, WmaChannelState& second);
// Version 3: the cross-fade of `channel` with the recurrence of `rotation` (the channel itself, or the
// first of a pair), and the guard bits dropped from the samples after the cross-fade up to the middle
// of the subframe.
void wma_overlap_channel_to_middle(const WmaAudioObject& audio, WmaChannelState& channel,
                                   const WmaChannelState& rotation);
// The plain forms of the overlap's kernels (WmaKernels.h). The cross-fade of the n samples on each side
// of x[0] with the recurrence's values of every step, each output shifted right by g; the reversal
// of count samples.
void wma_cross_fade_plain(int32_t* x, int32_t n, const int32_t* cosines, const int32_t* sines, int32_t g);
void wma_reverse_plain(int32_t* x, int32_t count);
// The version-3 overlap of one channel in one pass, for 0 <= n <= cur/2 and 0 <= g < 32: the same
// words as the reversal of x[0..cur-1], the cross-fade of n (tables as above) and then x[j] >>= g for
// j from n up to cur/2 - 1.
void wma_reverse_fade_plain(int32_t* x, int32_t cur, int32_t n, const int32_t* cosines, const int32_t* sines,
                            int32_t g);
// Overlap of every channel of the subframe just reconstructed (versions 1 and 2). Returns 0.
int32_t wma_overlap_subframe_std(WmaAudioObject& audio, int32_t flag);
// Sets every channel's start delay at the first frame (versions 1 and 2).
void wma_compute_start_delay(WmaAudioObject& audio, int32_t flag);

}  // namespace codecpack::wma
