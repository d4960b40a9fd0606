// Tests of the program's folder names: derived from the two base folders at every call, whole however
// long, empty when a base is unknown or no full path.
#include <cstdlib>

#include "AppFolders.h"
#include "CoreTestEnv.h"

namespace {

using AppFolders = CoreTest;

TEST_F(AppFolders, EveryNameDerivesFromTheTwoBaseFolders) {
    const std::wstring data = wide(temp.path() / "appdata" / "Corvo");
    const std::wstring music = wide(temp.path() / "music" / "CorvoMusic");
    const struct {
        const char* name;
        std::wstring (*get)();
        std::wstring expected;
    } cases[] = {
        {"data", getAppDataFolder, data},
        {"cache", getCacheFolder, data + L"/cache"},
        {"image", getImageFolder, data + L"/cache/image"},
        {"audio", getAudioFolder, data + L"/cache/audio"},
        {"audio cover", getAudioCoverFolder, data + L"/cache/audio-cover"},
        {"temp audio", getTempAudioFolder, data + L"/cache/temp-audio"},
        {"music", getMusicFolder, music},
        {"imported", getImportedFolder, music + L"/Imported"},
        {"app ini", getAppIniPath, data + L"/corvo.ini"},
        {"info ini", getInfoIniPath, data + L"/corvo_info.ini"},
        {"setting ini", getSettingIniPath, data + L"/corvo_setting.ini"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.get(), c.expected) << c.name;
}

TEST_F(AppFolders, FollowTheEnvironmentOnEveryCall) {
    plat::folders::reset();
    const std::string saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    const std::string elsewhere = (temp.path() / "elsewhere").string();
    setenv("XDG_DATA_HOME", elsewhere.c_str(), 1);
    EXPECT_EQ(getCacheFolder(), plat::utf8ToWide(elsewhere) + L"/Corvo/cache");
    if (saved.empty())
        unsetenv("XDG_DATA_HOME");
    else
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST_F(AppFolders, AnUnknownBaseGivesEmptyNamesNotRootFolders) {
    plat::folders::setOverride(CSIDL_APPDATA, L"");
    EXPECT_EQ(getAppDataFolder(), L"");
    EXPECT_EQ(getImageFolder(), L"");
    EXPECT_EQ(getSettingIniPath(), L"");
    EXPECT_NE(getMusicFolder(), L"");
}

// A base folder past the old 260-character path limit (a folder name of 255 bytes, as the user may make
// one) is taken whole: cut or dropped, the program's files would go elsewhere.
TEST_F(AppFolders, ALongBaseFolderIsTakenWhole) {
    const std::string name(255, 'x');
    const std::wstring data = wide(temp.path() / name / "data");
    const std::wstring music = wide(temp.path() / name / ("音乐" + name.substr(6)));
    ASSERT_GT(plat::wideToUtf8(music).size(), 300u);
    plat::folders::setOverride(CSIDL_APPDATA, data);
    plat::folders::setOverride(CSIDL_MYMUSIC, music);
    EXPECT_EQ(getAppDataFolder(), data + L"/Corvo");
    EXPECT_EQ(getSettingIniPath(), data + L"/Corvo/corvo_setting.ini");
    EXPECT_EQ(getTempAudioFolder(), data + L"/Corvo/cache/temp-audio");
    EXPECT_EQ(getMusicFolder(), music + L"/CorvoMusic");
    EXPECT_EQ(getImportedFolder(), music + L"/CorvoMusic/Imported");
}

// A base that is no full path would put every folder under the working directory.
TEST_F(AppFolders, ARelativeBaseGivesEmptyNames) {
    plat::folders::setOverride(CSIDL_MYMUSIC, L"Music");
    EXPECT_EQ(getMusicFolder(), L"");
    EXPECT_EQ(getImportedFolder(), L"");
    plat::folders::setOverride(CSIDL_APPDATA, L"data/here");
    EXPECT_EQ(getAppDataFolder(), L"");
    EXPECT_EQ(getCacheFolder(), L"");
}

}  // namespace
