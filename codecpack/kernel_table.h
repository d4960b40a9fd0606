// The one shape of every codec's vector code: for each stage a table of kernel pointers per vector
// level (the plain forms beside their x86 forms), and the level a codec's new handles take. A decoder
// fills its kernel pointers once, in open(), from `xKernels(xVectorLevel())`; tests lower the level to
// check every level the processor has against the plain one.
#pragma once

#include <algorithm>
#include <atomic>

#include "cpu.h"

namespace codecpack {

// A stage's tables, one per level. A level the build has no table of gives the best one below it.
template <class Kernels>
class KernelTables {
public:
    constexpr explicit KernelTables(const Kernels& plain) : levels_{&plain, &plain, &plain} {}
    constexpr KernelTables(const Kernels& plain, const Kernels& avx2, const Kernels& avx512)
        : levels_{&plain, &avx2, &avx512} {}

    const Kernels& at(VectorLevel level) const {
        return *levels_[static_cast<int>(std::clamp(level, VectorLevel::plain, VectorLevel::avx512))];
    }

private:
    const Kernels* levels_[3];
};

// The level a codec's new handles take: the best the processor and the codec's kernels run here
// until a test asks for a lower one.
class ChosenVectorLevel {
public:
    // `ceiling`: the best level the codec's forms can run in this build (a codec whose vector
    // forms cannot serve lowers it).
    explicit ChosenVectorLevel(VectorLevel ceiling = VectorLevel::avx512)
        : best_(std::min(ceiling, cpuVectorLevel())), level_(best_) {}

    VectorLevel get() const { return level_.load(std::memory_order_relaxed); }
    VectorLevel best() const { return best_; }
    // Clamped to the best; answers the level now chosen.
    VectorLevel set(VectorLevel level) {
        const VectorLevel chosen = std::clamp(level, VectorLevel::plain, best_);
        level_.store(chosen);
        return chosen;
    }

private:
    const VectorLevel best_;
    std::atomic<VectorLevel> level_;
};

}  // namespace codecpack
