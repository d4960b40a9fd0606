// Writes a channel's coefficients with band-adaptive coding and stand-in tables, following the
// decoder's reading order step by step (table choices when a kind's range of bands has run out,
// vectors until the zero-run switch, then run-level symbols), and says which coefficients the
// decoder will have placed.
#pragma once

#include <cstdint>
#include <vector>

#include "WmaBitWriter.h"
#include "WmaEnhStandIns.h"

namespace codecpack::wma::test {

class BandAdaptiveWriter {
public:
    // `edges`: bandCount + 1 band edges, the last one the coded count. `policy` varies the table
    // choices (which set, how many bands, all the rest).
    BandAdaptiveWriter(const BandAdaptiveStandIns& tables, std::vector<int32_t> edges, int runBits,
                       int policy)
        : t_(tables), edges_(std::move(edges)), runBits_(runBits), policy_(policy) {}

    // Writes `c` (coded count = c.size()); returns what the decoder places.
    std::vector<int32_t> write(WmaBitWriter& w, const std::vector<int32_t>& c);

    static void putEscapeValue(WmaBitWriter& w, uint32_t v);
    static void putCodedRun(WmaBitWriter& w, int32_t run, int runBits);

private:
    void choose(WmaBitWriter& w, int kind);
    void follow();
    void putQuad(WmaBitWriter& w, const int32_t m[4]);
    void putPair(WmaBitWriter& w, int32_t a, int32_t b);
    void putSingle(WmaBitWriter& w, int32_t v);

    const BandAdaptiveStandIns& t_;
    std::vector<int32_t> edges_;
    int runBits_;
    int policy_;
    int32_t end_ = 0;
    int32_t band_ = 0;
    int32_t count_ = 0;
    int32_t start_[4] = {};
    int32_t bands_[4] = {};
    int32_t choice_[4] = {};
};

}  // namespace codecpack::wma::test
