// Stand-in codes built from lengths, and the band-adaptive stand-in sets.
#include "WmaEnhStandIns.h"

#include <algorithm>
#include <cassert>
#include <numeric>

#include "WmaBitWriter.h"

namespace codecpack::wma::test {

// Builds complete prefix codes from code lengths alone and assembles them into the table sets that
// the band-adaptive tests write and decode with. balancedLengths picks the lengths, and the
// StandInCode constructor turns them into codes for put and a one-level lookup table for the
// decoder, so both sides agree by construction. BandAdaptiveStandIns then makes the codes and
// value maps of all eight sets and hooks them into its own copy of the built-in table set. The
// finished tables only point into these objects, which must outlive every user of them.
std::vector<int> StandInCode::balancedLengths(int n, int rotate) {
    int k = 0;
    while ((1 << k) < n) ++k;
    // Giving this many symbols one bit less fills the code space exactly. For n = 5, k is 3 and
    // three symbols get length 2: 3 x 2 + 2 x 1 = 8 slots.
    const int shortCodes = (1 << k) - n;
    std::vector<int> lengths(static_cast<size_t>(n), k);
    for (int i = 0; i < shortCodes; ++i) lengths[static_cast<size_t>((i + rotate) % n)] = k - 1;
    return lengths;
}

StandInCode::StandInCode(const std::vector<int>& lengths, const std::vector<uint32_t>& payloads)
    : lengths_(lengths), codes_(lengths.size(), 0) {
    const int width = *std::max_element(lengths_.begin(), lengths_.end());
    std::vector<int> order(lengths_.size());
    std::iota(order.begin(), order.end(), 0);
    // A stable sort keeps symbols of equal length in rising order, as canonical codes need.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return lengths_[static_cast<size_t>(a)] < lengths_[static_cast<size_t>(b)];
    });
    // Word 0 holds the index width and the entries start at word 1, hence the extra word and the 1
    // + in the fill below.
    words_.assign((size_t{1} << width) + 1, 0);
    words_[0] = static_cast<uint32_t>(width);
    uint32_t code = 0;
    int previous = lengths_[static_cast<size_t>(order[0])];
    uint64_t filled = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const int symbol = order[i];
        const int length = lengths_[static_cast<size_t>(symbol)];
        // Lengths 2, 2, 2, 3, 3 give the codes 00, 01, 10, 110, 111: one is added, then the code
        // is widened to the new length.
        if (i > 0) code = (code + 1) << (length - previous);
        previous = length;
        codes_[static_cast<size_t>(symbol)] = code;
        const uint32_t payload =
            payloads.empty() ? static_cast<uint32_t>(symbol) << 16 : payloads[static_cast<size_t>(symbol)];
        const uint32_t leaf = 1u | (static_cast<uint32_t>(length) << 1) | payload;
        const uint32_t first = code << (width - length);
        // A code shorter than the width owns every index that begins with it. At width 3, code 01
        // fills entries 2 and 3, so one lookup finds the leaf whatever bit follows.
        for (uint32_t j = 0; j < (1u << (width - length)); ++j) words_[1 + first + j] = leaf;
        filled += uint64_t{1} << (width - length);
    }
    // Lengths that leave gaps would leave zero words in the table, which are not leaves.
    assert(filled == (uint64_t{1} << width) && "stand-in codes must be complete");
    (void)filled;
    table_.words = words_.data();
    table_.wordCount = static_cast<uint32_t>(words_.size());
    table_.leafKind = payloads.empty() ? WmaLeafKind::kSymbol : WmaLeafKind::kRunLevel;
    table_.maxLength = static_cast<uint8_t>(width);
    table_.symbolCount = static_cast<uint16_t>(lengths_.size());
}

void StandInCode::put(WmaBitWriter& w, int symbol) const {
    w.put(codes_[static_cast<size_t>(symbol)], lengths_[static_cast<size_t>(symbol)]);
}

BandAdaptiveStandIns::BandAdaptiveStandIns() : tableSet(wma_builtin_tables()) {
    // The codes are held by unique_ptr, so the returned pointers stay valid when the vector grows.
    auto make = [&](int n, int rotate) {
        codes.push_back(std::make_unique<StandInCode>(StandInCode::balancedLengths(n, rotate)));
        return codes.back().get();
    };
    quadMaps.resize(8);
    pairMaps.resize(8);
    runMaps.resize(8);
    levelMaps.resize(8);
    run2Maps.resize(8);
    level2Maps.resize(8);
    for (int s = 0; s < 8; ++s) {
        const int qe = wma_quad_escape(s);
        const int pe = wma_pair_escape(s);
        const int se = wma_single_escape(s);
        // Each code has two symbols more than its map has entries; those two stand for no mapped
        // value.
        quad[s] = make(qe + 2, s * 5);
        pair[s] = make(pe + 2, s * 3);
        single[s] = make(se + 2, s * 7);
        for (int i = 0; i < qe; ++i) {
            const int a = (i / 27 + s) % 5;
            const int b = (i / 9) % 3;
            const int c = (i / 3) % 3;
            const int d = i % 3;
            // One value fills each nibble: in set 3, index 5 becomes 0x3012. Index 0 is forced to
            // zero because the shift by s would otherwise give it a nonzero first value.
            quadMaps[static_cast<size_t>(s)].push_back(
                i == 0 ? 0 : static_cast<uint16_t>(a << 12 | b << 8 | c << 4 | d));
        }
        for (int i = 0; i < pe; ++i) {
            const int hi = i % 5;
            const int lo = (i / 5 + s) % 6;
            pairMaps[static_cast<size_t>(s)].push_back(i == 0 ? 0 : static_cast<uint8_t>(hi << 4 | lo));
        }
        const int threshold = wma_runlevel_threshold(s);
        const int symbols = s <= 1 ? 40 : threshold + 3;
        runLevel[s] = make(symbols, s);
        // Sets 0 and 1 map 38 of 40 symbols, the others threshold - 2 of threshold + 3. Runs are
        // 0..6 and levels 1..5, only 35 pairs, so with 38 entries the last three repeat the first
        // three.
        const int mapped = (s <= 1 ? symbols : threshold) - 2;
        for (int i = 0; i < mapped; ++i) {
            runMaps[static_cast<size_t>(s)].push_back(static_cast<uint16_t>(i % 7));
            levelMaps[static_cast<size_t>(s)].push_back(static_cast<uint16_t>(1 + (i / 7 + s) % 5));
        }
        if (s >= 2) {
            runLevel2[s] = make(16, s);
            for (int i = 0; i < 16; ++i) {
                // Runs 7..10 and levels 6..9 lie outside the first code's maps, so no pair is
                // found in both.
                run2Maps[static_cast<size_t>(s)].push_back(static_cast<uint16_t>(7 + i % 4));
                level2Maps[static_cast<size_t>(s)].push_back(static_cast<uint16_t>(6 + i / 4));
            }
        }
    }
    largeQuad = make(16, 0);
    largePair = make(16, 1);
    largeSingle = make(50, 3);
    for (int i = 0; i < 16; ++i) {
        // The first value is 3..15, the most a nibble can hold. The pairs below combine 6..9 with
        // 6..9, each once, and so stay clear of the per-set pair maps.
        largeQuadMap.push_back(static_cast<uint16_t>((3 + i % 13) << 12 | (i % 2) << 8 | 9 << 4 | (i % 3)));
        largePairMap.push_back(static_cast<uint8_t>((6 + i % 4) << 4 | (6 + i / 4)));
    }
    // Pointers are taken only now that the maps are full, since a later push_back could move their
    // storage.
    for (int s = 0; s < 8; ++s) {
        WmaBandAdaptiveSet& set = tables.sets[s];
        set.quad = quad[s]->table();
        set.quadMap = quadMaps[static_cast<size_t>(s)].data();
        set.pair = pair[s]->table();
        set.pairMap = pairMaps[static_cast<size_t>(s)].data();
        set.single = single[s]->table();
        set.runLevel = runLevel[s]->table();
        set.runMap = runMaps[static_cast<size_t>(s)].data();
        set.levelMap = levelMaps[static_cast<size_t>(s)].data();
        set.runLevelSymbols = static_cast<int32_t>(runMaps[static_cast<size_t>(s)].size()) + 2;
        // Sets 0 and 1 have no second run-level code, and their fields keep the defaults.
        if (runLevel2[s] != nullptr) {
            set.runLevel2 = runLevel2[s]->table();
            set.run2Map = run2Maps[static_cast<size_t>(s)].data();
            set.level2Map = level2Maps[static_cast<size_t>(s)].data();
            set.runLevel2Symbols = 16;
        }
    }
    tables.largeQuad = largeQuad->table();
    tables.largeQuadMap = largeQuadMap.data();
    tables.largeQuadSymbols = 16;
    tables.largePair = largePair->table();
    tables.largePairMap = largePairMap.data();
    tables.largePairSymbols = 16;
    tables.largeSingle = largeSingle->table();
    tableSet.bandAdaptive = &tables;
}

}  // namespace codecpack::wma::test
