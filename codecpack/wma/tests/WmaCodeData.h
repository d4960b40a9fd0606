// The code lists the decoder's tables are generated from (codecpack/wma/tables/*.json), read as the
// tests' own reference, and a bit writer that speaks them.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "TestPaths.h"
#include "WmaBitWriter.h"

namespace codecpack::wma::test {

inline Json::Value loadCodeData(const std::string& name) {
    std::ifstream f(corvo::testpaths::sourcePath(WMA_TABLES_REL) + "/" + name + ".json");
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, f, &root, &errors)) throw std::runtime_error(name + ": " + errors);
    return root;
}

// The codeword of `symbol` in a code block ({"entries": [[symbol, codeword, length], ...]}).
inline std::string codewordOf(const Json::Value& code, int symbol) {
    for (const Json::Value& e : code["entries"]) {
        if (e[0].asInt() == symbol) return e[1].asString();
    }
    throw std::runtime_error("no symbol " + std::to_string(symbol));
}

// The symbol of a run-level table that codes (run, level).
inline int runLevelSymbol(const Json::Value& table, int run, int level) {
    for (Json::ArrayIndex s = 0; s < table["run"].size(); ++s) {
        if (table["kind"][s].asInt() == 0 && table["run"][s].asInt() == run &&
            table["level"][s].asInt() == level)
            return static_cast<int>(s);
    }
    throw std::runtime_error("no pair");
}

inline void putCodeword(WmaBitWriter& w, const std::string& bits) {
    for (char c : bits) w.putBit(c == '1' ? 1u : 0u);
}

}  // namespace codecpack::wma::test
