// Finds the source and build trees from the running test program (see TestPaths.h).
#include "TestPaths.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace corvo::testpaths {
namespace {

[[noreturn]] void testPathsFail(const std::string& what) {
    std::fprintf(stderr, "test paths: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// An empty result means "not set", and a variable set to "" counts as that too. The path is only
// tidied as text: a relative one stays relative, and nothing checks that it exists.
std::filesystem::path testPathsFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    return std::filesystem::path(value).lexically_normal();
}

std::filesystem::path testPathsFindBinaryDir() {
    if (auto fromEnv = testPathsFromEnv("CORVO_TEST_BINARY_DIR"); !fromEnv.empty()) return fromEnv;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) testPathsFail("cannot read /proc/self/exe: " + error.message());
    // For /b/tests/unit/prog this looks in /b/tests/unit, /b/tests, /b and then /, so the nearest
    // cache wins.
    for (std::filesystem::path folder = program.parent_path(); !folder.empty();
         folder = folder.parent_path()) {
        // Passing the error code makes a folder that cannot be examined count as no match instead
        // of throwing.
        if (std::filesystem::is_regular_file(folder / "CMakeCache.txt", error)) return folder;
        // The parent of "/" is "/" itself, so without this break the loop would never end.
        if (folder == folder.root_path()) break;
    }
    testPathsFail("no CMakeCache.txt in any folder above " + program.string() +
                  " and CORVO_TEST_BINARY_DIR is not set");
}

std::filesystem::path testPathsFindSourceDir() {
    if (auto fromEnv = testPathsFromEnv("CORVO_SOURCE_DIR"); !fromEnv.empty()) return fromEnv;
    const std::filesystem::path cache = binaryDir() / "CMakeCache.txt";
    std::ifstream in(cache);
    static constexpr std::string_view key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(in, line);) {
        // An entry with nothing after the "=" is skipped, so it ends in the failure below, as an
        // unreadable cache does.
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size())
            return std::filesystem::path(line.substr(key.size())).lexically_normal();
    }
    testPathsFail("no CMAKE_HOME_DIRECTORY in " + cache.string() + " and CORVO_SOURCE_DIR is not set");
}

}  // namespace

const std::filesystem::path& binaryDir() {
    // Worked out once, on the first call; later changes to the environment have no effect.
    static const std::filesystem::path dir = testPathsFindBinaryDir();
    return dir;
}

const std::filesystem::path& sourceDir() {
    static const std::filesystem::path dir = testPathsFindSourceDir();
    return dir;
}

}  // namespace corvo::testpaths
