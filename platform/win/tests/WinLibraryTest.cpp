// Library names as the client writes them, mapped to the shared objects that stand in for them.
#include <gtest/gtest.h>

#include "WinLibrary.h"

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

TEST(WinLibrary, RelativeNamesCountFromTheProgramFolder) {
    std::string folder = plat::library::programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder[0], '/');
    EXPECT_EQ(plat::library::resolvedPath("Foo.dll"), folder + "/libFoo.so");
    EXPECT_EQ(plat::library::resolvedPath("/abs/Foo.dll"), "/abs/libFoo.so");
}

TEST(WinLibrary, MissingLibraryGivesNullAndNothingElseFails) {
    EXPECT_EQ(LoadLibraryW(L"NoSuchLibraryAnywhere.dll"), nullptr);
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "QueryInterface"), nullptr);
    EXPECT_EQ(FreeLibrary(nullptr), 0);
}
