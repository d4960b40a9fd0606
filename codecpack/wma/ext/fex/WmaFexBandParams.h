// Per-band fields of a frequency-extension tile: the band mode, the norm type ("scale choice"), the
// sign, the coded source parameters and the flag, as the parameter set's preset row or the channel's
// flags say which of them are sent; and the per-channel tile counter.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaBitReader;

// Words of the 14 preset rows that the band readers use (w0..w8, w9, w11).
struct WmaFexPresetRow {
    int8_t w[9];
    int8_t w9;
    int8_t w11;
};
inline constexpr int32_t kWmaFexPresetRows = 14;
// Row r (0..13), or null.
const WmaFexPresetRow* wma_fex_preset(int32_t row);

// The four flags of a channel's extension record that the header may send.
struct WmaFexChannelFlags {
    int32_t modeFlag = 0;
    int32_t scaleFlag = 0;
    int32_t signFlag = 0;
    int32_t paramFlag = 0;
};

// Norm types of the scale choice: p = 1, 2, 4.
inline constexpr int32_t kWmaFexNormP1 = 0x4000000;
inline constexpr int32_t kWmaFexNormP2 = 0x8000000;
inline constexpr int32_t kWmaFexNormP4 = 0x10000000;

struct WmaFexBandValues {
    int32_t mode = 0;  // 0 copy, 1 noise, 2 mixed, 4 measured copy
    int32_t valueA = 0;
    int32_t valueB = 0;
    int32_t param1 = kWmaFexNormP2;
    int32_t param2 = 1;
    int32_t param3 = 0;
};

// Band mode with preset row `presetRow` (-1: none, then the first channel's mode flag decides).
int32_t wma_fex_read_band_mode(WmaBitReader& reader, int32_t presetRow, const WmaFexChannelFlags& flags,
                               int32_t extraFlag, int32_t& mode);
// The scale choice: 0 -> 2^26, 10 -> 2^27, 11 -> 2^28.
int32_t wma_fex_read_scale_code(WmaBitReader& reader, int32_t& value);

// Reads one coded parameter of a kind (the caller's window and prediction rules).
struct WmaFexParamReader {
    int32_t (*read)(void* context, int32_t kind, int32_t& value) = nullptr;
    void* context = nullptr;
};

// The fields of a band of mode `mode` (already in values.mode). With a preset, a set flag under own-start
// mode is a stream error.
int32_t wma_fex_read_band_params(WmaBitReader& reader, int32_t presetRow, const WmaFexChannelFlags& flags,
                                 int32_t ownStartMode, int32_t channelOptionC,
                                 const WmaFexParamReader& params, WmaFexBandValues& values);

// The tile counter of a channel's parameters: 1 -> 3-bit fields added until one is below 7 or the
// counter reaches `maxAge`, then 1 more; 0 -> maxAge.
int32_t wma_fex_read_channel_counter(WmaBitReader& reader, int32_t maxAge, int32_t& counter);

}  // namespace codecpack::wma
