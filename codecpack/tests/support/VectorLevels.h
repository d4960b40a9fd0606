// The vector levels as tests walk and name them.
#pragma once

#include <ostream>
#include <vector>

#include "cpu.h"

namespace codecpack {

// Found by argument-dependent lookup, so messages and parameter names can show a level.
inline std::ostream& operator<<(std::ostream& os, VectorLevel level) {
    switch (level) {
        case VectorLevel::plain:
            return os << "plain";
        case VectorLevel::avx2:
            return os << "avx2";
        case VectorLevel::avx512:
            return os << "avx512";
    }
    return os << "level " << static_cast<int>(level);
}

}  // namespace codecpack

namespace codecpack_test {

// The levels above plain up to `best` (a codec's best level on this processor), lowest first.
inline std::vector<codecpack::VectorLevel> levelsAbovePlain(codecpack::VectorLevel best) {
    std::vector<codecpack::VectorLevel> levels;
    for (codecpack::VectorLevel l : {codecpack::VectorLevel::avx2, codecpack::VectorLevel::avx512})
        if (l <= best) levels.push_back(l);
    return levels;
}

// Plain and the levels above it up to `best`.
inline std::vector<codecpack::VectorLevel> levelsUpTo(codecpack::VectorLevel best) {
    std::vector<codecpack::VectorLevel> levels{codecpack::VectorLevel::plain};
    for (codecpack::VectorLevel l : levelsAbovePlain(best)) levels.push_back(l);
    return levels;
}

}  // namespace codecpack_test
