// Library names as the client writes them, mapped to the shared objects that stand in for them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>

#include "TempDir.h"
#include "WinError.h"
#include "WinLibrary.h"
#include "WinModule.h"
#include "WinUtf.h"

// The extension is matched in any case and replaced, "lib" is added unless the name already has
// it, and the directory part stays as it is. A name that is nothing but the extension, or that has
// ".dll" only in a directory, is left unchanged.
TEST(WinLibrary, MapsWindowsNamesToSharedObjects) {
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"ZenSafePath.dll", "libZenSafePath.so"},
        {"ZenSafeProxy.DLL", "libZenSafeProxy.so"},
        {"libtrill.dll", "libtrill.so"},
        {"/opt/sdk/ZenSafeProxy.dll", "/opt/sdk/libZenSafeProxy.so"},
        {"sub/dir/x.dll", "sub/dir/libx.so"},
        {"libfoo.so", "libfoo.so"},
        {".dll", ".dll"},
        {"/a.dll/readme", "/a.dll/readme"},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::library::sharedObjectPath(c.name), c.expected) << c.name;
}

// A relative name is mapped first and then joined to the program folder, while an absolute one
// keeps its own directory.
TEST(WinLibrary, RelativeNamesCountFromTheProgramFolder) {
    std::string folder = plat::library::programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder[0], '/');
    EXPECT_EQ(plat::library::resolvedPath("Foo.dll"), folder + "/libFoo.so");
    EXPECT_EQ(plat::library::resolvedPath("/abs/Foo.dll"), "/abs/libFoo.so");
}

// To dlopen a null name means the running program, and glibc's dlsym takes a null handle as a
// search of everything loaded. Neither meaning may show through here: both calls must answer null.
TEST(WinLibrary, MissingLibraryGivesNullAndNothingElseFails) {
    EXPECT_EQ(LoadLibraryW(L"NoSuchLibraryAnywhere.dll"), nullptr);
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "QueryInterface"), nullptr);
    EXPECT_EQ(FreeLibrary(nullptr), 0);
}

// The last error is the calling thread's own: a failure on one thread never shows on another.
TEST(WinLibrary, FailuresSetTheCallingThreadsLastError) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(L"NoSuchLibraryAnywhere.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // Starts at 1 so that the 0 expected below can only come from the other thread's read.
    DWORD otherThread = 1;
    std::thread([&] { otherThread = GetLastError(); }).join();
    EXPECT_EQ(otherThread, 0u);

    // A null name gives a handle to the running program, a valid module without the export, so the
    // lookup itself is what fails.
    HMODULE self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(GetProcAddress(self, "NoSuchExportAnywhere"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    dlclose(self);
}

// The loader's own words name what failed, so a log line can tell a missing file from a missing export.
TEST(WinLibrary, FailuresKeepTheLoadersTextOfTheCallingThread) {
    EXPECT_EQ(LoadLibraryA("NoSuchLibraryAnywhere.dll"), nullptr);
    // The text names the mapped file, not the name that was passed in.
    EXPECT_NE(plat::library::lastLoaderError().find("libNoSuchLibraryAnywhere.so"), std::string::npos)
        << plat::library::lastLoaderError();
    // A marker that the thread must overwrite, which shows that the read took place.
    std::string otherThread = "unset";
    std::thread([&] { otherThread = plat::library::lastLoaderError(); }).join();
    EXPECT_EQ(otherThread, "");

    HMODULE self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(GetProcAddress(self, "NoSuchExportAnywhere"), nullptr);
    // The second failure has replaced the text of the first.
    EXPECT_NE(plat::library::lastLoaderError().find("NoSuchExportAnywhere"), std::string::npos)
        << plat::library::lastLoaderError();
    dlclose(self);
}

// The real folder and module path are read before the redirection, because they are what the last
// checks compare with once it is taken back.
TEST(WinLibrary, ARedirectedProgramFolderMovesLibrariesAndTheModulePath) {
    testsupport::TempDir folder;
    const std::string real = plat::library::programFolder();
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    const std::wstring realPath = path;
    // Keeps the leading slash, so the name can be appended straight to a folder: "/a/b/tests"
    // gives "/tests".
    const std::wstring name = realPath.substr(realPath.rfind(L'/'));

    plat::library::setProgramFolderForTests(folder.path().string());
    EXPECT_EQ(plat::library::resolvedPath("Foo.dll"), folder.path().string() + "/libFoo.so");
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    EXPECT_EQ(std::wstring(path), plat::utf8ToWide(folder.path().string()) + name);
    // Nobody has put such a library into the redirected folder, so the load has to fail.
    EXPECT_EQ(LoadLibraryExW(L"Foo.dll", nullptr, 0), nullptr);

    plat::library::setProgramFolderForTests("");
    EXPECT_EQ(plat::library::programFolder(), real);
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    EXPECT_EQ(std::wstring(path), realPath);
}
