// Writer streams (and the real Pro file) that reach every coefficient coding of the Pro decoder, as a
// table of cases shared by the suites that check the coefficient path stream by stream.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "WmaProWriter.h"

namespace codecpack::wma::test {

struct ProStreamCase {
    std::string name;
    ProStreamParams params;  // unused for the real file
    bool realFile = false;
    friend std::ostream& operator<<(std::ostream& os, const ProStreamCase& c) { return os << c.name; }
};

// Stereo spectra, big levels with run-level escapes, coded vector counts, tile extension data, 5.1
// with shared tiles (and with each channel's own tiles when `ownTiles`), mono, then the real file.
// The writer streams take seeds from `firstSeed` on, in that order.
std::vector<ProStreamCase> proCoefficientCases(int32_t frames, uint32_t firstSeed, bool ownTiles);

// The case's head record and stream bytes. False with `skipped` set when the real file is not fetched;
// false with `error` set when the stream cannot be had.
bool proCaseStream(const ProStreamCase& c, WmaHeadData& head, std::vector<uint8_t>& bytes, bool& skipped,
                   std::string& error);

}  // namespace codecpack::wma::test
