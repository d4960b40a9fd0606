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
#include "FakeCorvoHome.h"
#include "FakeMainWindow.h"
#include "FakeProgramPaths.h"
#include "IniStore.h"
#include "TempDir.h"
#include "WinCoreAudio.h"
#include "WinDebug.h"
#include "WinFolders.h"
#include "WinHotKeys.h"
#include "WinRegistry.h"
#include "WinUtf.h"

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
        mainWindow.window = reinterpret_cast<HWND>(&home);
        setCorvoHome(&home);
        setMainWindowControl(&mainWindow);
        setProgramPaths(&paths);
        plat::debug::startCapture();
    }
    void TearDown() override {
        // corvo.ini's writes are saved in the background: into this test's folder, before it goes.
        EXPECT_TRUE(IniStore::waitForAppWrites(std::chrono::seconds(15)));
        plat::debug::stopCapture();
        setProgramPaths(nullptr);
        setMainWindowControl(nullptr);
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
    // What the hot keys ask of the main window, and the main window and program they see.
    fakes::FakeCorvoHome home;
    fakes::FakeMainWindow mainWindow;
    fakes::FakeProgramPaths paths{L"/opt/corvo/bin/CorvoPC", "/opt/corvo/bin/res/"};
};
