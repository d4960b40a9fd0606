// Tests of where the program and its resources are found without a main window: the running program's
// own path, whole however long.
#include <filesystem>

#include "CoreTestEnv.h"
#include "ProgramPaths.h"
#include "WinLibrary.h"

namespace {

using ProgramPathsTest = CoreTest;

// A program installed under a folder past the old 260-character path limit finds itself and its
// resources there, not under a path cut short.
TEST_F(ProgramPathsTest, AProgramInALongFolderFindsItsWholePath) {
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    const std::filesystem::path folder = temp.path() / std::string(255, 'p') / std::string(200, 'q');
    plat::library::setProgramFolderForTests(folder.string());
    const std::wstring module = programPaths().getModuleFileName();
    const std::string resources = programPaths().getResourcePath();
    plat::library::setProgramFolderForTests("");
    EXPECT_EQ(module, wide(folder / program));
    EXPECT_EQ(resources, (folder / "res").string() + "/");
}

}  // namespace
