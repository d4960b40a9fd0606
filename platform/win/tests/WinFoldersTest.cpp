// Tests of the known folders: the XDG variables, home, and an override.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "TempDir.h"
#include "WinFolders.h"
#include "WinUtf.h"

namespace {

// Sets environment variables for one test and puts the old values back.
class FoldersTest : public ::testing::Test {
protected:
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        plat::folders::reset();
    }

    static std::optional<std::wstring> query(int csidl) {
        wchar_t path[MAX_PATH];
        if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return std::nullopt;
        return std::wstring(path);
    }

    testsupport::TempDir temp;

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(FoldersTest, FollowTheXdgVariablesThenHome) {
    const std::string root = temp.path().string();
    const std::wstring wroot = plat::utf8ToWide(root);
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
        EXPECT_EQ(query(CSIDL_APPDATA), c.appData);
        EXPECT_EQ(query(CSIDL_MYMUSIC), c.myMusic);
    }
    EXPECT_EQ(query(0x0005), std::nullopt) << "folders the client never asks for are unknown";
}

TEST_F(FoldersTest, AnOverrideWinsAndCanBeCreated) {
    set("XDG_DATA_HOME", "/somewhere/else");
    const std::wstring folder = plat::utf8ToWide((temp.path() / "app" / "data").string());
    plat::folders::setOverride(CSIDL_APPDATA, folder);
    EXPECT_EQ(query(CSIDL_APPDATA), folder);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "app"));
    EXPECT_EQ(query(CSIDL_APPDATA | CSIDL_FLAG_CREATE), folder);
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "app" / "data"));

    plat::folders::setOverride(CSIDL_MYMUSIC, std::wstring(MAX_PATH, L'm'));
    EXPECT_EQ(query(CSIDL_MYMUSIC), std::nullopt) << "too long for the caller's buffer";
    plat::folders::reset();
    EXPECT_EQ(query(CSIDL_APPDATA), L"/somewhere/else");
}

}  // namespace
