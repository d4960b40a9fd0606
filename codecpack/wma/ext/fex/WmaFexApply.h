// Applying a frequency-extension parameter set to the decoder: the working values it gives the state
// and the taking-part channels' records, where a channel's rebuilt range starts and ends, the start
// taken from the coefficient mask, the highest coded coefficient, the band lists of one channel and the
// third list, and the per-band significance test and mask count.
#pragma once

#include <array>
#include <cstdint>

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaChannelState;
struct WmaExtChannel;
struct WmaFexParamSet;
struct WmaFexState;

// Words of a channel's 23-word extension record that the configuration fills.
inline constexpr int32_t kWmaExtWordOptionC = 9;
inline constexpr int32_t kWmaExtWordOptionD = 10;
inline constexpr int32_t kWmaExtWordOptionB = 12;
inline constexpr int32_t kWmaExtWordBandListFlag = 16;
inline constexpr int32_t kWmaExtWordExplicitList = 17;
inline constexpr int32_t kWmaExtWordBandCount = 19;
inline constexpr int32_t kWmaExtWordBandCountAlt = 20;
inline constexpr int32_t kWmaExtWordMultiplierRow = 21;

// The working values a parameter set gives the extension state.
struct WmaFexLimits {
    std::array<int32_t, 4> multipliersB{1, 2, 4, 8};  // segment multipliers of the first list
    std::array<int32_t, 4> multipliersC{1, 2, 4, 8};  // and of the second and third
    int32_t sourceShiftKHz = 0;
    int32_t rangeEndHz = 0;
    int32_t thirdRangeHz = 0;
    int32_t thirdRangeEnd = 0;
    int32_t thirdCountRequest = 0;
    int32_t thirdClipA = 0;
    int32_t thirdClipB = 0;
    int32_t defaultStart = 0;  // start bin from the set's start frequency
    int32_t maxCodedBin = 0;
    int32_t regionFrom = 0;
    int32_t regionRunCode = 0;
    int32_t regionWidthCode = 0;
    int32_t valueCodingMode = 1;  // of the base set: dB per gain step in the significance test
    int32_t allChannelsTakePart = 0;
    int32_t fexCarrySkipped = 0;  // a carried tile of the frame is also skipped
    int32_t pendingError = 0;     // inconsistent coded lengths, for the caller to report
};

// Copies set `which` (0 base, 1 tile) into the state and the taking-part channels' records. With the
// channel extension only the first channel of the subframe may take part (else 0x80040002).
int32_t wma_fex_apply_config(WmaAudioObject& audio, int32_t which);

// The first coefficient channel c's filtered mask allows, with a floor of 4 kHz (or half the highest
// coded bin, whichever is lower). The state's switches are left as they were.
int32_t wma_fex_start_v3(WmaAudioObject& audio, int32_t channel);

// The highest coded coefficient over the subframe's taking-part channels (`maxCodedBin`) and the own
// start limit; inconsistent coded lengths set `pendingError`.
void fex_max_coded_bin(WmaAudioObject& audio, int32_t channel);

// Where channel c's rebuilt range starts and ends, and the region range.
void wma_fex_band_limits(WmaAudioObject& audio, int32_t again, int32_t channel);

// The band lists of channel c (limits, mask row, first and second list, the third list). 0, or
// 0x80040002 for a channel or row the decoder does not hold.
int32_t fex_configure_channel(WmaAudioObject& audio, int32_t channel);

// The third list over [0, thirdRangeEnd): returns its band count.
int32_t fex_third_layout(WmaAudioObject& audio, int32_t count);

// Whether band b carries modes (`bandModesOn`); returns the threshold, or `fallback` where every band
// carries them (tile path, or coded positions without first values).
int32_t wma_fex_significance(int32_t fallback, const WmaExtChannel& channel, const WmaFexState& fex,
                             int32_t band, int32_t coded, int32_t& bandModesOn);

// Positions of the current band (from `bandStart`) that the mask allows among the first `count`; a
// position past the row's `maskBits` is not allowed.
int32_t wma_fex_masked_count(const WmaFexState& fex, const uint8_t* mask, int32_t maskBits,
                             const int32_t* coefficients, int32_t count);

}  // namespace codecpack::wma
