// Tests of the registry stand-in: typed values, denied keys, and a file-backed store.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "TempDir.h"
#include "WinRegistry.h"
#include "WinUtf.h"

namespace {

using plat::reg::Root;

// Checks the registry store directly through plat::reg, without key handles: typed values, denied
// keys and a backing file. A restart is played by reset() followed by useFile() on the same path,
// and when useFile() refuses a path, later writes still succeed but leave the disk alone. The
// store outlives a test, so TearDown resets it, while temp gives each test its own folder.
class RegistryTest : public ::testing::Test {
protected:
    void TearDown() override { plat::reg::reset(); }

    // Binary mode keeps the bytes as they are for an exact comparison; a file that cannot be
    // opened reads as an empty string.
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    testsupport::TempDir temp;
};

const wchar_t* const kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST_F(RegistryTest, TypedValuesWithCaseInsensitiveNames) {
    EXPECT_EQ(plat::reg::readString(Root::CurrentUser, kRun, L"ZentrixMusic"), std::nullopt);
    EXPECT_TRUE(plat::reg::writeString(Root::CurrentUser, kRun, L"ZentrixMusic", L"\"/opt/corvo\" --tray"));
    // Besides its letter case, this path differs from kRun by a trailing backslash, which must not
    // matter either.
    EXPECT_EQ(plat::reg::readString(Root::CurrentUser, L"software\\MICROSOFT\\windows\\currentversion\\run\\",
                                    L"zentrixmusic"),
              L"\"/opt/corvo\" --tray");
    EXPECT_EQ(plat::reg::readString(Root::LocalMachine, kRun, L"ZentrixMusic"), std::nullopt)
        << "roots are apart";
    // A value of the other type reads as missing and is not converted; the number is tried as a
    // string below.
    EXPECT_EQ(plat::reg::readDword(Root::CurrentUser, kRun, L"ZentrixMusic"), std::nullopt) << "wrong type";

    EXPECT_TRUE(plat::reg::writeDword(Root::CurrentUser, L"Control Panel\\Desktop", L"LogPixels", 120));
    EXPECT_EQ(plat::reg::readDword(Root::CurrentUser, L"Control Panel\\Desktop", L"LogPixels"), 120u);
    EXPECT_EQ(plat::reg::readString(Root::CurrentUser, L"Control Panel\\Desktop", L"LogPixels"),
              std::nullopt);

    EXPECT_TRUE(plat::reg::deleteValue(Root::CurrentUser, kRun, L"ZENTRIXMUSIC"));
    EXPECT_FALSE(plat::reg::deleteValue(Root::CurrentUser, kRun, L"ZentrixMusic")) << "already gone";
    EXPECT_EQ(plat::reg::readString(Root::CurrentUser, kRun, L"ZentrixMusic"), std::nullopt);
}

TEST_F(RegistryTest, ADeniedKeyCannotBeOpenedNorItsSubKeys) {
    plat::reg::writeString(Root::CurrentUser, kRun, L"v", L"1");
    plat::reg::denyOpen(Root::CurrentUser, L"SOFTWARE\\Microsoft");
    EXPECT_EQ(plat::reg::readString(Root::CurrentUser, kRun, L"v"), std::nullopt);
    EXPECT_FALSE(plat::reg::writeString(Root::CurrentUser, kRun, L"v", L"2"));
    EXPECT_FALSE(plat::reg::deleteValue(Root::CurrentUser, kRun, L"v"));
    // "MicrosoftX" starts with the denied key's text, so the match has to end at a whole path
    // component, not at a bare string prefix.
    EXPECT_TRUE(plat::reg::writeString(Root::CurrentUser, L"SOFTWARE\\MicrosoftX", L"v", L"3"))
        << "a sibling";
    plat::reg::reset();
    EXPECT_EQ(plat::reg::readString(Root::CurrentUser, kRun, L"v"), std::nullopt)
        << "reset empties the store";
}

TEST_F(RegistryTest, AFileBackedStoreSurvivesARestart) {
    const auto file = temp / "registry.dat";
    const std::wstring wfile = plat::utf8ToWide(file.string());
    // A file that does not exist yet is accepted and starts an empty store.
    ASSERT_TRUE(plat::reg::useFile(wfile));
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing written before the first change";
    // Tabs and newlines also separate the fields and records of the file, so they must be escaped,
    // and the backslash with them, for this string to come back whole.
    const std::wstring tricky = L"tab\there\nnew line \\ back \u6B4C";
    EXPECT_TRUE(plat::reg::writeString(Root::LocalMachine, L"K\\Sub", L"Partner", tricky));
    // 4294967295 is the largest 32-bit value, so a detour through a signed int would show.
    EXPECT_TRUE(
        plat::reg::writeDword(Root::CurrentUser, L"Control Panel\\Desktop", L"LogPixels", 4294967295u));

    // Empties the memory but not the file, so the values read below can only come from disk.
    plat::reg::reset();
    ASSERT_TRUE(plat::reg::useFile(wfile));
    EXPECT_EQ(plat::reg::readString(Root::LocalMachine, L"k\\sub", L"partner"), tricky);
    EXPECT_EQ(plat::reg::readDword(Root::CurrentUser, L"Control Panel\\Desktop", L"LogPixels"), 4294967295u);
    EXPECT_EQ(plat::reg::contents().size(), 2u);
}

TEST_F(RegistryTest, AMalformedFileIsRefusedAndLeftAlone) {
    const auto file = temp / "registry.dat";
    const std::wstring wfile = plat::utf8ToWide(file.string());
    // The samples vary a record of five tab-separated fields: root, key, value name, type and
    // data.
    const std::string bad[] = {
        "HKCU\tKey\tValue\tSZ\n",                  // a field missing
        "HKXX\tKey\tValue\tSZ\tdata\n",            // unknown root
        "HKCU\tKey\tValue\tDWORD\t99999999999\n",  // beyond 32 bits
        "HKCU\tKey\tValue\tSZ\tbad\\escape\n",     // unknown escape
    };
    for (const auto& text : bad) {
        std::ofstream(file, std::ios::binary) << text;
        EXPECT_FALSE(plat::reg::useFile(wfile)) << text;
        // The refused file must not become the target of this write, which succeeds all the same.
        EXPECT_TRUE(plat::reg::writeString(Root::CurrentUser, L"Key", L"Value", L"memory only"));
        EXPECT_EQ(read(file), text) << "the file keeps what it held";
        plat::reg::reset();
    }
    // Nor is anything that is no file: a folder in its place, a loop of links.
    std::filesystem::remove(file);
    // A folder with something inside: finding "inside" afterwards shows that the write did not
    // replace it.
    std::filesystem::create_directories(file / "inside");
    EXPECT_FALSE(plat::reg::useFile(wfile)) << "a folder";
    EXPECT_TRUE(plat::reg::writeString(Root::CurrentUser, L"Key", L"Value", L"memory only"));
    EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));
    plat::reg::reset();
    std::filesystem::remove_all(file);
    // The relative target is resolved in the link's own folder, so the link points to itself and
    // cannot be opened. is_symlink looks at the link without following it.
    std::filesystem::create_symlink("registry.dat", file);
    EXPECT_FALSE(plat::reg::useFile(wfile)) << "a loop of links";
    EXPECT_TRUE(plat::reg::writeString(Root::CurrentUser, L"Key", L"Value", L"memory only"));
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    plat::reg::reset();
}

}  // namespace
