// A data folder, music folder and config folder of its own for each settings test, and clean platform
// tables, so no test sees another's files or registrations.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AppFolders.h"
#include "CVSettingsCache.h"
#include "CorvoHomeDelegate.h"
#include "IniStore.h"
#include "TempDir.h"
#include "WinCoreAudio.h"
#include "WinDebug.h"
#include "WinFolders.h"
#include "WinHotKeys.h"
#include "WinRegistry.h"
#include "WinUtf.h"

// Records what the hot keys ask of the main window and, in the same list, of the player.
class RecordingHome : public CorvoHomeDelegate {
public:
    RecordingHome() {
        CVSettingsCache::setPlaybackKeys([this](PlaybackKey key) {
            static const char* const kNames[] = {"playOrPause", "playPrevious", "playNext", "volumeUp",
                                                 "volumeDown"};
            calls.push_back(kNames[static_cast<int>(key)]);
        });
    }
    ~RecordingHome() override { CVSettingsCache::setPlaybackKeys({}); }
    RecordingHome(const RecordingHome&) = delete;
    RecordingHome& operator=(const RecordingHome&) = delete;

    HWND GetHWND() override { return reinterpret_cast<HWND>(&calls); }
    std::wstring getModuleFileName() override { return L"/opt/corvo/bin/CorvoPC"; }
    std::string getResourcePath() override { return "/opt/corvo/bin/res/"; }
    void toggleFavorite() override { calls.push_back("toggleFavorite"); }
    bool showDesktopLyric(bool queryOnly) override {
        calls.push_back("showDesktopLyric(" + std::to_string(queryOnly ? 1 : 0) + ")");
        return false;
    }
    void toggleMainWindow() override { calls.push_back("toggleMainWindow"); }

    std::vector<std::string> calls;
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::folders::setOverride(CSIDL_APPDATA, (dir.path() / "appdata").wstring());
        plat::folders::setOverride(CSIDL_MYMUSIC, (dir.path() / "music").wstring());
        setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        plat::reg::reset();
        plat::hotkeys::reset();
        plat::audio::reset();
        CVSettingsCache::resetForTests();
        setCorvoHome(&home);
        plat::debug::startCapture();
    }
    void TearDown() override {
        // corvo.ini's writes are saved in the background: into this test's folder, before it goes.
        EXPECT_TRUE(IniStore::waitForAppWrites(std::chrono::seconds(15)));
        plat::debug::stopCapture();
        setCorvoHome(nullptr);
        CVSettingsCache::resetForTests();
        plat::folders::reset();
    }

    std::string settingFile() const { return slurp(plat::wideToUtf8(getSettingIniPath())); }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    testsupport::TempDir dir;
    RecordingHome home;
};
