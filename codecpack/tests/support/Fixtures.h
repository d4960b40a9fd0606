// Where the media fixtures made at build time live.
#pragma once

#include <string>

namespace codecpack_test {

inline std::string fixturePath(const std::string& name) {
    return std::string(CODECPACK_FIXTURE_DIR) + "/" + name;
}

}  // namespace codecpack_test
