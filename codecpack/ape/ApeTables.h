// Constant tables of the APE residual coder: the symbol models of files from version 3990 on and of
// older files. Symbols 0..63; 63 is the escape. Above symbol 21 every symbol has frequency 1.
#pragma once

#include <cstdint>

namespace codecpack::ape {

inline constexpr int kModelSymbols = 64;
inline constexpr int kEscapeSymbol = 63;
// Symbols below this index come from the tables; from it on cumulative = 65472 + symbol, frequency 1.
inline constexpr int kTabulatedSymbols = 21;

struct SymbolModel {
    uint16_t cumulative[kTabulatedSymbols + 1];
    uint16_t frequency[kTabulatedSymbols];
};

inline constexpr SymbolModel kModel3990 = {
    {0,     19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351,
     65416, 65447, 65466, 65476, 65482, 65485, 65488, 65490, 65491, 65492, 65493},
    {19578, 16582, 12257, 7906, 4576, 2366, 1170, 536, 261, 119, 65, 31, 19, 10, 6, 3, 3, 2, 1, 1, 1},
};

inline constexpr SymbolModel kModelBefore3990 = {
    {0,     14824, 28224, 39348, 47855, 53994, 58171, 60926, 62682, 63786, 64463,
     64878, 65126, 65276, 65365, 65419, 65450, 65469, 65480, 65487, 65491, 65493},
    {14824, 13400, 11124, 8507, 6139, 4177, 2755, 1756, 1104, 677, 415,
     248,   150,   89,    54,   31,   19,   11,   7,    4,    2},
};

// Where the search for the symbol of a value v below cumulative[kTabulatedSymbols] starts: the symbol
// of v with its low 8 bits cleared, so that at most a few steps remain.
struct SymbolStart {
    uint8_t symbol[256];
};
inline constexpr SymbolStart symbolStarts(const SymbolModel& m) {
    SymbolStart start{};
    for (uint32_t b = 0; b < 256; ++b) {
        int s = 0;
        while (s + 1 < kTabulatedSymbols && m.cumulative[s + 1] <= (b << 8)) ++s;
        start.symbol[b] = static_cast<uint8_t>(s);
    }
    return start;
}
inline constexpr SymbolStart kStart3990 = symbolStarts(kModel3990);
inline constexpr SymbolStart kStartBefore3990 = symbolStarts(kModelBefore3990);

inline constexpr uint32_t symbolCumulative(const SymbolModel& m, int s) {
    return s <= kTabulatedSymbols ? m.cumulative[s] : 65472u + static_cast<uint32_t>(s);
}

inline constexpr uint32_t symbolFrequency(const SymbolModel& m, int s) {
    return s < kTabulatedSymbols ? m.frequency[s] : 1u;
}

// The kSum value at which the Rice parameter k is reached: 0 for k = 0, 2^(k+4) above.
inline constexpr uint32_t kSumBoundary(uint32_t k) {
    return k == 0 ? 0u : (k >= 28 ? 0xFFFFFFFFu : 1u << (k + 4));
}

inline constexpr uint32_t kMaxRiceK = 27;

}  // namespace codecpack::ape
