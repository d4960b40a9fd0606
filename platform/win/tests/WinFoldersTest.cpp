// Tests of the known folders: the XDG variables, home, and an override.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "TempDir.h"
#include "WinFolders.h"
#include "WinUtf.h"

namespace {

// Sets environment variables for one test and puts the old values back.
class FoldersTest : public ::testing::Test {
protected:
    // Only the first change of a variable saves its old value. The loop over the cases sets HOME
    // four times, and a later save would record the test's own value as the one to restore. A null
    // value unsets the variable.
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            // An empty optional records that the variable was not set at all, so TearDown removes
            // it instead of setting it to something.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

    // Runs after a failed assertion too, so neither variables nor overrides reach the next test.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        plat::folders::reset();
    }

    // Asks through the Windows call itself and so checks its contract as well: on failure the out
    // pointer must still be null, and on success the caller copies the string and then frees it
    // with CoTaskMemFree.
    static std::optional<std::wstring> query(REFKNOWNFOLDERID id) {
        wchar_t* path = nullptr;
        if (SHGetKnownFolderPath(id, 0, nullptr, &path) != S_OK) {
            EXPECT_EQ(path, nullptr);
            return std::nullopt;
        }
        std::wstring folder(path);
        CoTaskMemFree(path);
        return folder;
    }

    testsupport::TempDir temp;

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(FoldersTest, FollowTheXdgVariablesThenHome) {
    const std::string root = temp.path().string();
    const std::wstring wroot = plat::utf8ToWide(root);
    // A null pointer means the variable is unset, and nullopt means the query must fail. The first
    // row also shows that a trailing slash is dropped: "/d/data/" comes back as "/d/data".
    const struct {
        const char* name;
        const char* home;
        const char* data;
        const char* music;
        std::optional<std::wstring> appData;
        std::optional<std::wstring> myMusic;
    } cases[] = {
        {"variables set", "/home/x", "/d/data/", "/m/Music", L"/d/data", L"/m/Music"},
        {"home only", "/home/x", nullptr, nullptr, L"/home/x/.local/share", L"/home/x/Music"},
        {"relative variables are ignored", "/home/x", "rel/data", "rel", L"/home/x/.local/share",
         L"/home/x/Music"},
        {"nothing known", nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("HOME", c.home);
        set("XDG_DATA_HOME", c.data);
        set("XDG_MUSIC_DIR", c.music);
        EXPECT_EQ(query(FOLDERID_RoamingAppData), c.appData);
        EXPECT_EQ(query(FOLDERID_Music), c.myMusic);
        EXPECT_EQ(plat::knownFolder(FOLDERID_Music), c.myMusic.value_or(L""));
    }
    const KNOWNFOLDERID documents =
        makeGuid(0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7});
    EXPECT_EQ(query(documents), std::nullopt) << "folders the client never asks for are unknown";
}

// The variable is set first so that the override has something to beat, and the same variable
// decides again after the reset.
TEST_F(FoldersTest, AnOverrideWins) {
    set("XDG_DATA_HOME", "/somewhere/else");
    const std::wstring folder = plat::utf8ToWide((temp.path() / "app" / "data").string());
    plat::folders::setOverride(CSIDL_APPDATA, folder);
    EXPECT_EQ(query(FOLDERID_RoamingAppData), folder);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "app")) << "asking makes nothing";
    // This override leaves the music folder unknown: the query fails and does not fall back to the
    // home folder.
    plat::folders::setOverride(CSIDL_MYMUSIC, L"");
    EXPECT_EQ(query(FOLDERID_Music), std::nullopt);
    plat::folders::reset();
    EXPECT_EQ(query(FOLDERID_RoamingAppData), L"/somewhere/else");
}

// A folder comes whole whatever its length: one cut to an old path limit would be no folder at all, and
// what is written there would land elsewhere.
TEST_F(FoldersTest, ALongFolderComesWhole) {
    const std::string name(255, 'n');
    // The data path has 6 + 255 + 1 + 255 = 517 characters and the music path 774, both well
    // beyond the 260 of MAX_PATH.
    const std::string data = "/data/" + name + "/" + name;
    const std::string music = "/music/" + name + "/" + name + "/" + name;
    set("XDG_DATA_HOME", data.c_str());
    set("XDG_MUSIC_DIR", music.c_str());
    EXPECT_EQ(query(FOLDERID_RoamingAppData), plat::utf8ToWide(data));
    EXPECT_EQ(query(FOLDERID_Music), plat::utf8ToWide(music));
    const std::wstring overridden = L"/o/" + std::wstring(4000, L'字');
    plat::folders::setOverride(CSIDL_MYMUSIC, overridden);
    EXPECT_EQ(plat::knownFolder(FOLDERID_Music), overridden);
}

}  // namespace
