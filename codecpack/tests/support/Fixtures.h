// Where the media fixtures made at build time live, and the real files scripts/fetch-media.sh keeps
// in the folder named by CORVO_MEDIA_CACHE.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestPaths.h"

namespace codecpack_test {

inline std::string fixturePath(const std::string& name) {
    return corvo::testpaths::binaryPath(CODECPACK_FIXTURE_REL) + "/" + name;
}

// The cached real file `package/path`, or empty when it has not been fetched.
inline std::string cachedMediaPath(const std::string& relative) {
    const char* cache = std::getenv("CORVO_MEDIA_CACHE");
    if (cache == nullptr || *cache == '\0') return {};
    const std::filesystem::path p = std::filesystem::path(cache) / relative;
    return std::filesystem::exists(p) ? p.string() : std::string();
}

}  // namespace codecpack_test
