// Where a test finds the source tree and the build tree, worked out when the program runs, so that
// no absolute path of the clone is compiled into a test object (the compiler cache then serves one
// clone's objects to another).
#pragma once

#include <filesystem>
#include <string>

namespace corvo::testpaths {

// The top of the source tree: $CORVO_SOURCE_DIR when set, else CMAKE_HOME_DIRECTORY of the build
// tree's CMakeCache.txt. Aborts with a message when neither is found.
const std::filesystem::path& sourceDir();
// The top of the build tree: $CORVO_TEST_BINARY_DIR when set, else the first folder above the
// running program that holds CMakeCache.txt. Aborts with a message when neither is found.
const std::filesystem::path& binaryDir();

// A path below either tree, for the many call sites that want text.
inline std::string sourcePath(const std::filesystem::path& relative) {
    return (sourceDir() / relative).string();
}
inline std::string binaryPath(const std::filesystem::path& relative) {
    return (binaryDir() / relative).string();
}
inline std::wstring sourcePathW(const std::filesystem::path& relative) {
    return (sourceDir() / relative).wstring();
}
inline std::wstring binaryPathW(const std::filesystem::path& relative) {
    return (binaryDir() / relative).wstring();
}

}  // namespace corvo::testpaths
