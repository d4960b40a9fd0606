// The spectral codebooks as the tests write them: each book's codeword list with its value layout,
// and a writer of one codeword with its sign bits and escape sequences.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "AacCodewordLists.h"
#include "BitWriter.h"

namespace aac_test {

struct SpectralBook {
    int number = 0;
    std::span<const aac_codewords::Codeword> codes;
    int mod = 0, off = 0, dim = 0;  // values per codeword: index = sum (v + off) mod^i; off 0 = unsigned
};

// Book cb (1..11).
inline const SpectralBook& spectralBook(int cb) {
    using namespace aac_codewords;
    static const std::array<SpectralBook, 12> books = {{
        {},
        {1, kBook1, kBook1Mod, kBook1Off, kBook1Dim},
        {2, kBook2, kBook2Mod, kBook2Off, kBook2Dim},
        {3, kBook3, kBook3Mod, kBook3Off, kBook3Dim},
        {4, kBook4, kBook4Mod, kBook4Off, kBook4Dim},
        {5, kBook5, kBook5Mod, kBook5Off, kBook5Dim},
        {6, kBook6, kBook6Mod, kBook6Off, kBook6Dim},
        {7, kBook7, kBook7Mod, kBook7Off, kBook7Dim},
        {8, kBook8, kBook8Mod, kBook8Off, kBook8Dim},
        {9, kBook9, kBook9Mod, kBook9Off, kBook9Dim},
        {10, kBook10, kBook10Mod, kBook10Off, kBook10Dim},
        {11, kBook11, kBook11Mod, kBook11Off, kBook11Dim},
    }};
    return books[static_cast<size_t>(cb)];
}

// Writes the codeword of book cb for the values at v (magnitudes of 16 and more in book 11 go out
// as the escape codeword 16), then the sign bits and the escape sequences it needs.
inline void writeSpectralValues(BitWriter& w, int cb, const int32_t* v) {
    const SpectralBook& b = spectralBook(cb);
    int index = 0;
    for (int i = 0; i < b.dim; ++i) {
        int m = b.off == 0 ? std::abs(v[i]) : v[i];
        if (cb == 11 && m >= 16) m = 16;
        index = index * b.mod + (m + b.off);
    }
    const aac_codewords::Codeword& cw = b.codes[static_cast<size_t>(index)];
    ASSERT_EQ(cw.index, index);
    w.put(cw.bits, cw.length);
    if (b.off != 0) return;
    for (int i = 0; i < b.dim; ++i) {
        if (v[i] != 0) w.putBit(v[i] < 0);
    }
    for (int i = 0; i < b.dim; ++i) {
        const int m = std::abs(v[i]);
        if (cb != 11 || m < 16) continue;
        int n = 0;
        while ((m >> (n + 4)) > 1) ++n;
        for (int k = 0; k < n; ++k) w.putBit(1);
        w.putBit(0);
        w.put(static_cast<uint32_t>(m - (1 << (n + 4))), n + 4);
    }
}

}  // namespace aac_test
