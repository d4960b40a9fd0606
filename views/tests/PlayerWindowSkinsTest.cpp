// The skins of the full-screen player, its lyric rows, the desktop lyric and the mini player build with
// their windows' control factories and hold every control their windows look up; the images their
// windows set resolve to files holding the named cells.
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ButtonLabel.h"
#include "LyricLabel.h"
#include "LyricList.h"
#include "PlayerWindowsTesting.h"
#include "TestPaths.h"
#include "WinUtf.h"

using namespace DuiLib;
namespace dt = dui::testing;

namespace {

// Maps the custom class names of the player skins to new controls, ignoring case, and returns null
// for the rest. The controls end up in the tree that the test's root pointer owns.
class Factory : public IDialogBuilderCallback {
public:
    CControlUI* CreateControl(LPCTSTR name) override {
        if (wcscasecmp(name, L"LyricLabel") == 0) return new LyricLabel;
        if (wcscasecmp(name, L"LyricList") == 0) return new LyricList;
        if (wcscasecmp(name, L"LyricVerticalLayout") == 0) return new LyricVerticalLayout;
        if (wcscasecmp(name, L"ButtonLabel") == 0) return new ButtonLabel;
        return nullptr;
    }
};

// One skin and what its window needs from it. The label becomes the last part of the test name, so
// it has to be unique and made of letters, digits and underscores, as GoogleTest demands.
struct SkinCase {
    const char* label;
    const wchar_t* file;
    std::vector<const wchar_t*> names;
    // For controls that must also be of a given class. It defaults to empty, so the
    // mini_mode_window entry can leave it out.
    std::vector<std::pair<const wchar_t*, const wchar_t*>> classes = {};  // name -> interface
};

// A name that a window starts to look up has to be added to its entry here, or a skin that lacks
// it will still pass.
const SkinCase kSkins[] = {
    {"full_play_window",
     L"xml\\full_play_window.xml",
     {L"full_window_body", L"lyricList", L"no_lyric", L"no_lyric_horizon", L"music_name", L"singer", L"album",
      L"full_mainPic", L"bottom_layout", L"full_Scale", L"closebtn", L"minbtn", L"maxbtn", L"restorebtn",
      L"closefullplaybtn"},
     {{L"lyricList", L"LyricList"}, {L"full_Scale", L"ButtonLabel"}}},
    {"full_play_window_lyric_list_item",
     L"xml\\full_play_window_lyric_list_item.xml",
     {L"lyric_label", L"translated_label"},
     {{L"lyric_label", L"LyricLabel"}}},
    {"desktop_lyric_window",
     L"xml\\desktop_lyric_window.xml",
     {L"desktop_layout", L"desktop_btn_panel", L"desktop_btn_operator", L"desktop_btn_operator_hold",
      L"lyric_r1", L"lyric_r2", L"lyric_single", L"DoubleLineMode", L"SingleLineMode", L"Play", L"Pause",
      L"PlayNext", L"PlayPrevious", L"Close", L"Lock"},
     {{L"desktop_layout", L"LyricVerticalLayout"},
      {L"lyric_r1", L"LyricLabel"},
      {L"lyric_r2", L"LyricLabel"},
      {L"lyric_single", L"LyricLabel"}}},
    {"mini_mode_window",
     L"xml\\mini_mode_window.xml",
     {L"minimode_songInfoContainer", L"minimode_playControlContainer", L"minimode_globalContainer",
      L"minimode_songLabel", L"minimode_artistLabel", L"minimode_songCoverImage", L"minimode_preBtn",
      L"minimode_playBtn", L"minimode_pauseBtn", L"minimode_nextBtn", L"minimode_favBtn",
      L"minimode_deskLyric", L"minimode_close", L"minimode_exit"}},
};

class PlayerWindowSkins : public ::testing::TestWithParam<SkinCase> {
protected:
    // The skin files are named relative to the resource path that this call sets, so it has to run
    // before the builder does.
    void SetUp() override { windows_test::useResources(); }
};

TEST_P(PlayerWindowSkins, BuildAndHoldEveryNamedControl) {
    const SkinCase& c = GetParam();
    CPaintManagerUI manager;
    Factory factory;
    CDialogBuilder builder;
    // Declared after the manager, the factory and the builder, so the tree is destroyed first,
    // while the manager it was built with still exists.
    std::unique_ptr<CControlUI> root(builder.Create(c.file, nullptr, &factory, &manager));
    ASSERT_NE(root, nullptr);
    for (const wchar_t* name : c.names)
        EXPECT_NE(manager.FindSubControlByName(root.get(), name), nullptr) << plat::wideToUtf8(name);
    for (const auto& [name, interface] : c.classes) {
        CControlUI* control = manager.FindSubControlByName(root.get(), name);
        // The next line calls through this pointer, so a missing control has to end the case here;
        // the loop above only records a failure and goes on.
        ASSERT_NE(control, nullptr);
        // A control can carry the right name and still be of another class. GetInterface answers
        // null for a class the control does not implement, so lyric_r1 has to be a LyricLabel or
        // derived from one.
        EXPECT_NE(control->GetInterface(interface), nullptr) << plat::wideToUtf8(name);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, PlayerWindowSkins, ::testing::ValuesIn(kSkins),
                         [](const ::testing::TestParamInfo<SkinCase>& info) {
                             // Gives names such as
                             // Windows/PlayerWindowSkins.BuildAndHoldEveryNamedControl/mini_mode_window
                             // in place of a bare index.
                             return std::string(info.param.label);
                         });

// The images the desktop lyric and the mini player set themselves (the play bar's strips are the bar's):
// each file exists and holds the cell the strings name.
TEST(PlayerWindowImages, EveryImageHoldsTheCellsItsStringsName) {
    struct Cell {
        const char* file;
        int right;
        int bottom;
    };
    for (Cell c : {Cell{"image/desktoplyric/lock.png", 96, 32}, Cell{"image/desktoplyric/unlock.png", 96, 32},
                   Cell{"image/pureTrans.png", 1, 1}, Cell{"image/desktop_lyric_bk.png", 800, 130},
                   Cell{"image/minimode/miniMode_shadow.png", 16, 16},
                   Cell{"image/minimode/play.png", 72, 24}, Cell{"image/minimode/pause.png", 72, 24}}) {
        SCOPED_TRACE(c.file);
        // The path is built in full, so this test needs neither the fixture nor a resource path.
        const dt::Image image =
            dt::Image::loadPng(corvo::testpaths::binaryPath(CORVO_RES_REL) + "/" + c.file);
        // A larger picture passes too, as only the far edge of the cells must lie inside: play.png
        // has to be at least 72 by 24.
        EXPECT_GE(image.width, c.right);
        EXPECT_GE(image.height, c.bottom);
    }
}

}  // namespace
