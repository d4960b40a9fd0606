// Writers of the channel extension's value codes for hand-built extension data: each mirrors its
// reader, so a test can write parameters and read them back through the decoder.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "WmaBitWriter.h"
#include "WmaExtDataWriter.h"
#include "WmaExtTestRig.h"
#include "WmaExtTypes.h"

namespace codecpack::wma::test {

inline void putSymbol(WmaBitWriter& w, const StandInCode& code, int symbol) {
    w.put(code.code(symbol), code.length(symbol));
}

inline void putBoundedUnary(WmaBitWriter& w, int32_t lo, int32_t hi, int32_t v) {
    const int32_t most = std::max(std::abs(lo), std::abs(hi));
    const int32_t c0 = (lo > 0 || hi < 0) ? std::min(std::abs(lo), std::abs(hi)) : 0;
    const int32_t c = std::abs(v);
    for (int32_t i = c0; i < c; ++i) w.putBit(1);
    if (c - c0 < most - c0) w.putBit(0);
    if (c > hi || c < lo) return;
    if (c != 0 && -c >= lo && -c <= hi) w.putBit(v > 0 ? 1 : 0);
}

// The tile header of the hand-built streams: the channel extension on with configuration 4 (20
// bands), 100 level steps at 1 dB, 11 ratio steps, 17 phase steps, equal tiles.
inline void putTwentyBandTileHeader(WmaBitWriter& w) {
    ExtTileHeader header;
    header.chex = true;
    header.config.configIndex = 4;
    header.config.bandCount = 20;
    header.config.levelResolution = 2;
    header.config.phaseIndex = 3;
    header.config.ratioIndex = 1;
    header.tilingMode = 0;
    putTileHeader(w, header);
}

// The channel extension's quantiser codes as stand-ins (13 symbols for absolute magnitudes, 14 for
// differences), and a reader rig whose table set points at them.
struct StandInChexCodes {
    StandInCode absolute{flatLengths(13)};
    StandInCode difference{flatLengths(14)};
    WmaChexCodeTables tables;

    StandInChexCodes() {
        tables.quantiser[0] = absolute.table();
        tables.quantiser[1] = difference.table();
    }
    StandInChexCodes(const StandInChexCodes&) = delete;
    StandInChexCodes& operator=(const StandInChexCodes&) = delete;

    // A reader on the bits whose audio object reaches these tables through its owner.
    std::unique_ptr<ExtReaderRig> reader(const std::vector<uint8_t>& bytes, int32_t bits) const {
        auto rig = std::make_unique<ExtReaderRig>(bytes, bits);
        rig->tables().channelExtension = &tables;
        rig->audio().owner = &rig->context();
        return rig;
    }
};

}  // namespace codecpack::wma::test
