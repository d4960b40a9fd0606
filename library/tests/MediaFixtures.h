// The media the library suites read: the fixtures the build made (LIBRARY_MEDIA_REL, below the build tree)
// and the real files of the media cache (CORVO_MEDIA_CACHE, fetched by scripts/fetch-media.sh), copied where
// a test needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TestPaths.h"

namespace media {

inline std::filesystem::path fixture(const std::string& name) {
    return (corvo::testpaths::binaryDir() / LIBRARY_MEDIA_REL) / name;
}

// A file of the media cache, or an empty path when the cache does not have it.
inline std::filesystem::path cached(const std::string& relative) {
    const char* root = std::getenv("CORVO_MEDIA_CACHE");
    if (!root || !*root) return {};
    const std::filesystem::path path = std::filesystem::path(root) / relative;
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) ? path : std::filesystem::path();
}

inline std::string bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A copy of the file at the target (folders made), which a test may change.
inline std::filesystem::path copyTo(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to;
}

}  // namespace media
