// Frequency-extension band fields.
#include "WmaFexBandParams.h"

#include <array>
#include <cstddef>

#include "WmaFexHeaders.h"

namespace codecpack::wma {
namespace {

// Reads the coded fields of one band, and the per-channel tile counter, from the bit reader. The
// mode has to be read first and placed in the values, because wma_fex_read_band_params decides
// from it which further fields are present. A preset row, when given, replaces the channel's flags
// in these decisions and can settle the mode without any bits. Source parameters come through the
// caller's callback, and failures are passed straight back.
constexpr std::array<WmaFexPresetRow, kWmaFexPresetRows> kPresets{{
    {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 2, -1},
    {{1, 1, 1, 0, 1, 1, 1, 1, 0}, 2, -1},
    {{1, 1, 0, 0, 1, 1, 1, 0, 0}, 2, -1},
    {{1, 1, 1, 1, 0, 1, 1, 1, 1}, 4, 5},
    {{1, 1, 0, 1, 0, 1, 1, 0, 1}, 4, 5},
    {{1, 1, 1, 1, 0, 1, 0, 1, 0}, -1, 5},
    {{1, 1, 1, 0, 0, 1, 0, 1, 0}, 4, 2},
    {{1, 1, 0, 0, 0, 1, 0, 0, 0}, 4, 5},
    {{1, 1, 1, 1, 0, 0, 0, 0, 0}, -1, 2},
    {{1, 1, 1, 0, 0, 0, 0, 0, 0}, -1, 2},
    {{1, 1, 0, 1, 0, 0, 0, 0, 0}, -1, 5},
    {{1, 1, 0, 0, 0, 0, 0, 0, 0}, -1, 5},
    {{1, 0, 0, 0, 0, 0, 0, 0, 0}, -1, 5},
    {{0, 0, 0, 0, 0, 1, 0, 0, 0}, -1, 5},
}};

int32_t fexBandParamsBit(WmaBitReader& reader, int32_t& out) {
    uint32_t v = 0;
    const int32_t rc = wma_fex_bits(reader, 1, v);
    out = static_cast<int32_t>(v);
    return rc;
}

}  // namespace

const WmaFexPresetRow* wma_fex_preset(int32_t row) {
    return row >= 0 && row < kWmaFexPresetRows ? &kPresets[static_cast<size_t>(row)] : nullptr;
}

// With a preset, w[5] == 0 means copy and w[0] == 0 means noise, both without reading a bit: row 8
// gives mode 0 and row 13 gives mode 1. Otherwise a 1 bit is noise, and a second bit is read only
// where the row or the mode flag allows a mixed or measured band.
int32_t wma_fex_read_band_mode(WmaBitReader& reader, int32_t presetRow, const WmaFexChannelFlags& flags,
                               int32_t extraFlag, int32_t& mode) {
    mode = 0;
    const WmaFexPresetRow* row = wma_fex_preset(presetRow);
    if (presetRow >= 0 && row == nullptr) return kWmaFexBadStream;
    if (row != nullptr) {
        if (row->w[5] == 0) return 0;
        if (row->w[0] == 0) {
            mode = 1;
            return 0;
        }
    }
    int32_t b = 0;
    if (const int32_t rc = fexBandParamsBit(reader, b); rc != 0) return rc;
    if (b != 0) {
        mode = 1;
        return 0;
    }
    if ((row != nullptr ? row->w[4] : flags.modeFlag) == 0) return 0;
    if (const int32_t rc = fexBandParamsBit(reader, b); rc != 0) return rc;
    if (b != 0) mode = extraFlag != 0 ? 4 : 2;
    return 0;
}

// Uses a prefix code: one bit for p = 1, two bits for p = 2 or 4.
int32_t wma_fex_read_scale_code(WmaBitReader& reader, int32_t& value) {
    value = kWmaFexNormP2;
    int32_t b = 0;
    if (const int32_t rc = fexBandParamsBit(reader, b); rc != 0) return rc;
    if (b == 0) {
        value = kWmaFexNormP1;
        return 0;
    }
    if (const int32_t rc = fexBandParamsBit(reader, b); rc != 0) return rc;
    value = b != 0 ? kWmaFexNormP4 : kWmaFexNormP2;
    return 0;
}

// Resets the fields to their defaults first, so whatever is not sent ends as 0, p = 2 or a
// positive sign. The read order is scale, sign, first parameter, flag, second parameter, and
// changing it would misread the bits that follow.
int32_t wma_fex_read_band_params(WmaBitReader& reader, int32_t presetRow, const WmaFexChannelFlags& flags,
                                 int32_t ownStartMode, int32_t channelOptionC,
                                 const WmaFexParamReader& params, WmaFexBandValues& values) {
    const int32_t e = values.mode;
    values.valueA = values.valueB = values.param3 = 0;
    values.param1 = kWmaFexNormP2;
    values.param2 = 1;
    if (e != 0 && e != 1 && e != 2 && e != 4) return kWmaFexBadStream;
    const WmaFexPresetRow* row = wma_fex_preset(presetRow);
    if (presetRow >= 0 && row == nullptr) return kWmaFexBadStream;
    const bool copyLike = e == 0 || e == 4;
    const bool readScale = row != nullptr ? ((copyLike && row->w[1] != 0) || (e == 1 && row->w[6] != 0))
                                          : (flags.scaleFlag != 0 && e != 2);
    if (readScale)
        if (const int32_t rc = wma_fex_read_scale_code(reader, values.param1); rc != 0) return rc;
    const bool readSign = row != nullptr ? row->w[2] != 0 : flags.signFlag != 0;
    if (readSign) {
        int32_t b = 0;
        if (const int32_t rc = fexBandParamsBit(reader, b); rc != 0) return rc;
        values.param2 = b != 0 ? -1 : 1;
    }
    const bool readFirst = row != nullptr ? ((e != 1 && row->w[0] != 0) || (e == 1 && row->w[5] != 0)) : true;
    if (readFirst) {
        if (params.read == nullptr) return kWmaFexBadStream;
        if (const int32_t rc = params.read(params.context, e, values.valueA); rc != 0) return rc;
    }
    const bool readFlag =
        row != nullptr ? ((e != 1 && row->w[3] != 0) || (e == 1 && row->w[8] != 0)) : flags.paramFlag != 0;
    if (readFlag) {
        if (const int32_t rc = fexBandParamsBit(reader, values.param3); rc != 0) return rc;
        if (row != nullptr && values.param3 != 0 && ownStartMode == 1) return kWmaFexBadStream;
    }
    // Only a mixed band has a second parameter, read as kind 3. With option C set it is not sent
    // and valueB stays 0.
    if (e == 2 && channelOptionC == 0) {
        if (params.read == nullptr) return kWmaFexBadStream;
        if (const int32_t rc = params.read(params.context, 3, values.valueB); rc != 0) return rc;
    }
    return 0;
}

// The fields add to the counter's present value, which is not cleared here. From 0 with maxAge 20,
// fields 7 and 3 give 10, then 11 after the final step.
int32_t wma_fex_read_channel_counter(WmaBitReader& reader, int32_t maxAge, int32_t& counter) {
    int32_t b = 0;
    if (const int32_t rc = fexBandParamsBit(reader, b); rc != 0) return rc;
    if (b == 0) {
        counter = maxAge;
        return 0;
    }
    for (;;) {
        uint32_t f = 0;
        if (const int32_t rc = wma_fex_bits(reader, 3, f); rc != 0) return rc;
        counter += static_cast<int32_t>(f);
        // A 7 means another field follows; the maxAge test also ends a run of sevens, so the loop
        // is bounded.
        if (f < 7 || counter >= maxAge) break;
    }
    counter += 1;
    return 0;
}

}  // namespace codecpack::wma
