// Stand-in code tables for the band-adaptive coder and the enhancement layer, built at test time from
// code lengths (canonical codes, one lookup level), with the maps a writer needs to find a symbol
// for a value. They check the decoding logic, not the format's real tables, which this decoder does
// not carry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "WmaEnhTables.h"
#include "WmaHuffman.h"
#include "WmaTables.h"

namespace codecpack::wma::test {

class WmaBitWriter;

// A complete prefix code over symbols 0..n-1 and its lookup table. Leaves are symbol leaves unless
// run-level payloads are given (bits 6..15 level, 16..28 run, 29..31 kind).
class StandInCode {
public:
    // Lengths of a complete code for n symbols, as even as possible; `rotate` moves the short codes
    // to other symbols so that two sets of one size still differ.
    static std::vector<int> balancedLengths(int n, int rotate = 0);
    explicit StandInCode(const std::vector<int>& lengths, const std::vector<uint32_t>& payloads = {});
    const WmaCodeTable* table() const { return &table_; }
    void put(WmaBitWriter& w, int symbol) const;
    int length(int symbol) const { return lengths_[static_cast<size_t>(symbol)]; }
    int size() const { return static_cast<int>(lengths_.size()); }

private:
    std::vector<int> lengths_;
    std::vector<uint32_t> codes_;
    std::vector<uint32_t> words_;
    WmaCodeTable table_;
};

// The eight band-adaptive sets, the fixed large-value codes and their maps.
struct BandAdaptiveStandIns {
    BandAdaptiveStandIns();
    std::vector<std::unique_ptr<StandInCode>> codes;
    std::vector<std::vector<uint16_t>> quadMaps, runMaps, levelMaps, run2Maps, level2Maps;
    std::vector<std::vector<uint8_t>> pairMaps;
    std::vector<uint16_t> largeQuadMap;
    std::vector<uint8_t> largePairMap;
    // Per set: the codes of the four kinds, and the second run-level code (sets 2..7).
    const StandInCode* quad[8] = {};
    const StandInCode* pair[8] = {};
    const StandInCode* single[8] = {};
    const StandInCode* runLevel[8] = {};
    const StandInCode* runLevel2[8] = {};
    const StandInCode* largeQuad = nullptr;
    const StandInCode* largePair = nullptr;
    const StandInCode* largeSingle = nullptr;
    WmaBandAdaptiveTables tables;
    WmaTableSet tableSet;  // the built-in codes plus these
};

}  // namespace codecpack::wma::test
