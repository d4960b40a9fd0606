// Configuration headers of the frequency extension: the two parameter sets (one for base frames, one
// for extension tiles), read in full when the extension starts and then updated field by field, by
// fixed groups in version 2 and through a 23-bit field mask from version 3. Every field comes from the
// second bit reader; a bit the extension data cannot supply is 0x80040002.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "WmaFexLayout.h"

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaFexState;

// One parameter set. Field numbers in comments are the bits of the version-3 field mask.
struct WmaFexParamSet {
    int32_t scaleCode = 0;                 // 0: 3 bits
    int32_t presetTableSelect = 0;         // 1: 0, or 1/2 after a second bit
    int32_t presetIndex = -1;              // 2: preset row, or -1 with the four flags
    std::array<int32_t, 4> presetFlags{};  // 2: which channel flags the header sends
    int32_t channelOptionC = 0;            // 3
    int32_t channelOptionD = 0;            // 4
    int32_t channelOptionA = 0;            // 5
    int32_t channelOptionB = 0;            // 6
    int32_t noiseOn = 0;                   // 7
    int32_t noiseLevel = 0;                // 7: 2 bits + 1 when noiseOn
    int32_t sharedChannelParams = 0;       // 8
    int32_t valueCodingMode = 1;           // 9: 1 or 3
    int32_t bandTableSelect = 0;           // 10
    int32_t bandListFlag = 0;              // 11: band layout code
    int32_t explicitBandList = 0;          // 11
    int32_t pairCodedBands = 0;            // 11
    int32_t bandCount = 0;                 // 11
    int32_t bandCountAlt = 0;              // 11
    int32_t bandListParam = 0;             // 11: band step of the explicit list
    int32_t* bandList = nullptr;           // 11: this set's half of WmaFexConfig::bandListBuffer
    int32_t startHz = 0;                   // 12
    int32_t endHz = 0;                     // 13
    int32_t extraFlag = 0;                 // 14
    int32_t startFromBase = 0;             // 15 (base sets)
    int32_t bandTableSelect2 = 0;          // 15 (tile sets)
    int32_t stepCode = 0;                  // 16 (base sets): 2 bits in version 2, 3 in version 3
    int32_t secondRangeBands = 0;          // 16 (tile sets)
    int32_t secondStepCode = 0;            // 17 (base sets)
    int32_t secondStartHz = 0;             // 17 (tile sets)
    int32_t startKeep = 0;                 // 18 (base sets)
    int32_t secondRangeMode = 1;           // 18 (tile sets): 1 or 3
    int32_t stepMode = 0;                  // 19 (base sets): 0, 1 or 2
    int32_t altGainScale = 0;              // 20 (base sets)
    int32_t altGainScaleCode = 0;          // 20 (base sets), only with altGainScale
    uint32_t updatableFields = 0;          // 21: fields a later update may carry
    uint32_t updatedFields = 0;            // 22: of those, the ones every update carries (as field bits)
};

inline constexpr int32_t kWmaFexBaseSet = 0;
inline constexpr int32_t kWmaFexTileSet = 1;

// Field kinds of the version-3 reader.
enum class WmaFexFieldKind : int32_t {
    kFull = 1,         // every field, and the two update masks
    kMasks = 2,        // the two update masks
    kUpdated = 3,      // the per-update mask, against the stored updatable mask
    kUpdatable = 4,    // updatable fields not sent every time, as updates
    kEveryUpdate = 5,  // the fields every update sends, as updates
};

// The configuration state of one decoder's frequency extension.
struct WmaFexConfig {
    std::array<WmaFexParamSet, 2> sets;
    std::vector<int32_t> bandListBuffer;  // maxBands words per set
    std::vector<int32_t> multiplierRows;  // per-band width multipliers, maxBands words per group row
    int32_t maxBands = 16;
    int32_t altGainActive = 0;  // the alternative-gain form is on
    int32_t altGainUnit = 0;    // gain scale of the alternative form: 234 * 2^altGainScaleCode
    int32_t altRangeUnit = 0;   // value scale of the alternative form: 16 * 2^scaleCode
};

// Sizes the band-list buffer for `maxBands` and points both sets at their halves; `rows` multiplier
// rows (one per group). 0, or E_OUTOFMEMORY (0x8007000E).
int32_t wma_fex_alloc(WmaFexConfig& config, int32_t maxBands, int32_t rows = 1);

// What a header read needs to know of the stream besides the bits.
struct WmaFexHeaderInputs {
    int32_t version = 2;  // frequency-extension version
    int32_t sampleRate = 44100;
    int32_t maxBands = 16;      // B
    int32_t countBits = 4;      // bit_length(B / 2)
    int32_t fexCarryCoded = 0;  // the frame codes carried tiles (tile sets' band count updates)
};

// Explicit band lists. The band step: 0 -> 1, 10 -> 2, 110 -> 3, 111 -> 4.
int32_t wma_fex_read_band_step(WmaDecoderContext& context, int32_t& step);
// Widths of `count` bands relative to a default list made from the step and the segment multipliers
// (the multipliers themselves when `plain`); `anyDelta` says whether any width differs from it.
// `widths` holds `count` entries; a count above the segments' last edge (the band capacity) is refused.
int32_t wma_fex_read_widths(WmaDecoderContext& context, const WmaFexSegments& segments,
                            const std::array<int32_t, 4>& multipliers, int32_t step, int32_t plain,
                            int32_t count, int32_t* widths, int32_t& anyDelta);

// Version-2 groups of fields.
int32_t wma_fex_read_group_a(WmaDecoderContext& context, const WmaFexHeaderInputs& in, WmaFexParamSet& set);
int32_t wma_fex_read_alt_gain_flag(WmaDecoderContext& context, const WmaFexHeaderInputs& in,
                                   WmaFexParamSet& set);
int32_t wma_fex_read_layout_flags(WmaDecoderContext& context, WmaFexParamSet& set);
int32_t wma_fex_read_layout(WmaDecoderContext& context, const WmaFexHeaderInputs& in, WmaFexParamSet& set);
int32_t wma_fex_read_start(WmaDecoderContext& context, WmaFexParamSet& set);
int32_t wma_fex_read_second_range(WmaDecoderContext& context, const WmaFexHeaderInputs& in,
                                  WmaFexParamSet& set);
int32_t wma_fex_read_values_setup(WmaDecoderContext& context, WmaFexParamSet& set);
int32_t wma_fex_read_alt_gain(WmaDecoderContext& context, WmaFexParamSet& set);
// The band layout code with its explicit list: a leading 1 selects the band-list form, 0 the pair code.
int32_t wma_fex_read_layout_code_into(WmaDecoderContext& context, const WmaFexHeaderInputs& in,
                                      WmaFexParamSet& set);

// Version-2 full headers, read when the extension starts.
int32_t wma_fex_read_base_v2(WmaDecoderContext& context, const WmaFexHeaderInputs& in, WmaFexParamSet& set);
int32_t wma_fex_read_tile_v2(WmaDecoderContext& context, const WmaFexHeaderInputs& in, WmaFexParamSet& set);

// The version-2 update part selection: which of group A, layout, start/range and values follow.
struct WmaFexParts {
    bool groupA = false;
    bool layout = false;
    bool startRange = false;
    bool values = false;
};
int32_t wma_fex_read_part_selection(WmaDecoderContext& context, WmaFexParts& parts);
// The selected parts of the base set (tile: false) or the tile set.
int32_t wma_fex_read_parts_v2(WmaDecoderContext& context, const WmaFexHeaderInputs& in, bool tile,
                              const WmaFexParts& parts, WmaFexParamSet& set);

// Version 3 and up: the fields of a kind, in field order. `tile` selects the tile set's fields 15-18
// (and leaves out 19 and 20).
int32_t wma_fex_read_fields(WmaDecoderContext& context, const WmaFexHeaderInputs& in, bool tile,
                            WmaFexFieldKind kind, WmaFexParamSet& set);

// The four per-channel flags a header may send, stored in words of a channel's 23-word record: the
// mode flag here, the scale, sign and param flags (words 5, 7, 9) where the band fill reads them
// (WmaFexWalk.h; the param flag is the same word as channel option C).
inline constexpr int32_t kWmaExtWordModeFlag = 6;
// For the first channel of `list` the flags that `presetFlags` announces are read (mode, scale, sign,
// param); every other listed channel copies them. With a preset every flag of every listed channel is 1.
int32_t wma_fex_read_channel_flags(WmaDecoderContext& context, const WmaFexParamSet& set, int32_t* records,
                                   const int32_t* list, int32_t count, int32_t channels);

// What an update header leaves for the tile decoding.
struct WmaFexUpdate {
    int32_t startBin = 0;       // first coefficient of the rebuilt range
    int32_t paramChannels = 1;  // channels whose parameters are read (1 when shared)
    int32_t altGain = 0;        // the alternative-gain band decoder runs for this frame
    int32_t fullHeader = 0;     // a full version-3 header was read
    int32_t subframeDone = -1;  // the header's subframe flag (-1: not sent)
    int32_t startDelta = 0;     // version-2 tile update changed the start by a delta
};

// Header state kept across frames (re-armed by the frame reset).
struct WmaFexUpdateState {
    int32_t configPending = 1;
};

// The update of the base set read before each base frame's tile (subframe size S). `list`/`count`
// name the taking-part channels whose flags are read.
int32_t wma_fex_update_base(WmaDecoderContext& context, const WmaFexHeaderInputs& in, WmaFexConfig& config,
                            WmaFexUpdateState& state, int32_t subframeSize, int32_t* records,
                            const int32_t* list, int32_t count, int32_t channels, WmaFexUpdate& out);
// The update of the tile set read with the frame's tile flags.
int32_t wma_fex_update_tile(WmaDecoderContext& context, const WmaFexHeaderInputs& in, WmaFexConfig& config,
                            int32_t channels, WmaFexUpdate& out);
// A tile without new parameters: the start bin from the tile set, the alternative-gain state off.
int32_t wma_fex_reuse_tile(const WmaFexHeaderInputs& in, WmaFexConfig& config, int32_t subframeSize);
// Start bin of a subframe of S coefficients for a start frequency.
int32_t wma_fex_start_bin(int32_t subframeSize, int32_t startHz, int32_t sampleRate);

}  // namespace codecpack::wma
