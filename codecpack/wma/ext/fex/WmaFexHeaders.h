// Fields of the frequency-extension configuration headers that have their own small codes: the band
// layout code with its pair tables, the preset code, the kilohertz code of the upper end and the
// delta update of a frequency. All read from the extension data; a bit the data cannot supply is
// 0x80040002.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaBitReader;

inline constexpr int32_t kWmaFexBadStream = static_cast<int32_t>(0x80040002u);
inline constexpr int32_t kWmaFexFail = static_cast<int32_t>(0x80004005u);

// One field of the extension data: n bits (n <= 24), 0x80040002 when they are not there.
int32_t wma_fex_bits(WmaBitReader& reader, int n, uint32_t& out);

struct WmaFexLayoutCode {
    int32_t bandListFlag = 0;
    int32_t explicitBandList = 0;
    int32_t bandCount = 0;
    int32_t bandCountAlt = 0;
};

// Row `row` of pair table `table` for band capacity `maxBands` (16 or 32) as (count, alt); false when
// no such row exists.
bool wma_fex_pair_row(int32_t maxBands, int32_t table, int32_t row, int32_t& count, int32_t& alt);

// The pair code (both layout flags 0). With B of 16 or 32 the four pair tables apply; for other B a
// plain count of countBits bits, both counts = value + 1.
int32_t wma_fex_read_pair_code(WmaBitReader& reader, int32_t maxBands, int32_t countBits,
                               WmaFexLayoutCode& out);

// The band-list form: the two flags, then countBits (+1 when a flag is set) bits of count - 1. The
// explicit band list itself (when `explicitBandList`) is for the caller to read.
int32_t wma_fex_read_band_list_form(WmaBitReader& reader, int32_t countBits, WmaFexLayoutCode& out);

// The whole layout code: a first bit 1 selects the band-list form, 0 the pair code.
int32_t wma_fex_read_layout_code(WmaBitReader& reader, int32_t maxBands, int32_t countBits,
                                 WmaFexLayoutCode& out);

// Preset rows: the row whose code column for `select` (1 or 2) equals `code`, or -1.
int32_t wma_fex_preset_row(int32_t select, int32_t code);
// The preset code for select 1 or 2; E_FAIL (0x80004005) when no row carries it.
int32_t wma_fex_read_preset(WmaBitReader& reader, int32_t select, int32_t& row);

// The upper end of version 2 in Hz: 2-bit fields summed until one is below 3, k = 3 * (fields equal to 3)
// + the last, end = sampleRate/2 - 1000 k - 499; a result at or below 0 is E_FAIL.
int32_t wma_fex_read_end_khz(WmaBitReader& reader, int32_t sampleRate, int32_t& hz);

// Update of a frequency in the version-3 update headers: 1 -> a new value (read by `readNew`); 01 -> a
// change of +-(250 d + 250) Hz; 00 -> unchanged. A negative result with `nonNegative` is 0x80040002.
using WmaFexFrequencyReader = int32_t (*)(WmaBitReader& reader, int32_t& hz);
int32_t wma_fex_read_frequency_update(WmaBitReader& reader, WmaFexFrequencyReader readNew, int32_t& hz,
                                      bool nonNegative);

// The version-2 start delta of the tile set: 1 bit; 1 -> 2 bits (125, 250, 500, 1000 Hz) and a sign bit.
int32_t wma_fex_read_start_delta(WmaBitReader& reader, int32_t& hz);

}  // namespace codecpack::wma
