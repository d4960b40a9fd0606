// Writes the extension data of a subframe as the control layer reads it: the frame header, the tile
// header with the channel-extension configuration, the tiling mode, the steps bit and the unit flags.
// The layers' own parts (parameters, bands, peaks) are appended by their tests after these.
#pragma once

#include <cstdint>
#include <vector>

#include "WmaBitWriter.h"

namespace codecpack::wma::test {

struct ExtFrameHeader {
    bool present = true;  // the frame carries an extension header
    int pendingA = -1;    // written only for frequency-extension version 3 (0 or 1), else -1
    bool enhancement = false;
    bool fex = false;
};

// The channel-extension configuration, with the field widths and ranges of the stream's state.
struct ChexConfigFields {
    int configIndex = 0;
    int configIndexBits = 3;
    int bandCount = 4;   // the layout table's count for configIndex
    int configFlag = 0;  // written when bandCount >= 16
    int configCoded = 0;
    int secondValue = 0;  // truncated binary below bandCount
    int secondCoded = 0;
    int modeA = 0;
    int gainIndex = 0, gainIndexBits = 2;
    int phaseBitMode = 0, phaseBitModeCount = 3;
    int normIndex = 0, normIndexBits = 2;
    int extraBits2Mode = 0, extraBits2ModeCount = 5;
    int noPhase = -1;  // written in extension mode 3 only (0 or 1), else -1
    int levelResolution = 0, phaseIndex = 0, ratioIndex = 0, valueIndexBits = 2;
    int extraIndexMode = 0, extraIndexCount = 4;
};

struct ExtTileHeader {
    bool chex = false;
    bool tiledFex = false;
    ChexConfigFields config;
    int tilingMode = 1;  // written when either layer is active: 1 as "0", 0 as "10", 2 as "11"
    bool stepsDone = false;
    std::vector<int> unitFlags;  // written with tiling mode 2
};

// Truncated binary of value below n, as the decoder's uniform code reads it.
inline void putUniform(WmaBitWriter& w, int value, int n) {
    if (n <= 1) return;
    int k = 0;
    while ((1 << k) < n) ++k;
    const int u = (1 << k) - n;
    if (value < u) {
        w.put(static_cast<uint32_t>(value), k - 1);
    } else {
        w.put(static_cast<uint32_t>(value + u), k);
    }
}

inline void putFrameHeader(WmaBitWriter& w, const ExtFrameHeader& h) {
    w.put(h.present ? 1 : 0, 1);
    if (!h.present) return;
    if (h.pendingA >= 0) w.put(static_cast<uint32_t>(h.pendingA), 1);
    w.put(h.enhancement ? 1 : 0, 1);
    w.put(h.fex ? 1 : 0, 1);
}

inline void putChexConfig(WmaBitWriter& w, const ChexConfigFields& c) {
    w.put(static_cast<uint32_t>(c.configIndex), c.configIndexBits);
    if (c.bandCount >= 16) w.put(static_cast<uint32_t>(c.configFlag), 1);
    w.put(static_cast<uint32_t>(c.configCoded), 1);
    putUniform(w, c.secondValue, c.bandCount);
    w.put(static_cast<uint32_t>(c.secondCoded), 1);
    w.put(static_cast<uint32_t>(c.modeA), 1);
    w.put(static_cast<uint32_t>(c.gainIndex), c.gainIndexBits);
    putUniform(w, c.phaseBitMode, c.phaseBitModeCount);
    w.put(static_cast<uint32_t>(c.normIndex), c.normIndexBits);
    putUniform(w, c.extraBits2Mode, c.extraBits2ModeCount);
    if (c.noPhase >= 0) w.put(static_cast<uint32_t>(c.noPhase), 1);
    w.put(static_cast<uint32_t>(c.levelResolution), c.valueIndexBits);
    if (c.noPhase <= 0) w.put(static_cast<uint32_t>(c.phaseIndex), c.valueIndexBits);
    if (c.modeA == 0) w.put(static_cast<uint32_t>(c.ratioIndex), c.valueIndexBits);
    putUniform(w, c.extraIndexMode, c.extraIndexCount);
}

// The tile header as it follows a frame header that announced the extension (the two layer bits
// are written only then: `afterHeader`).
inline void putTileHeader(WmaBitWriter& w, const ExtTileHeader& h, bool afterHeader = true) {
    if (afterHeader) {
        w.put(h.chex ? 1 : 0, 1);
        w.put(h.tiledFex ? 1 : 0, 1);
    }
    if (h.chex) putChexConfig(w, h.config);
    if (h.chex || h.tiledFex) {
        if (h.tilingMode == 1) {
            w.put(0, 1);
        } else {
            w.put(1, 1);
            w.put(h.tilingMode == 2 ? 1 : 0, 1);
        }
    }
    w.put(h.stepsDone ? 1 : 0, 1);
    if ((h.chex || h.tiledFex) && h.tilingMode == 2) {
        for (int f : h.unitFlags) w.put(static_cast<uint32_t>(f), 1);
    }
}

}  // namespace codecpack::wma::test
