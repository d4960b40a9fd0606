// The settings page over a recording main window, headless: loading from a real settings file, each
// option storing its value, the lyric colour presets and custom colours, the combos through the pop list,
// clearing the cache, the global switch and defaults, the quality sync, keys reaching the main window and
// the "about" links.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ScratchFileSystems.h"
#include "SettingPageTesting.h"
#include "SystemFacts.h"
#include "WinSparkle.h"
#include "testing/SkinTesting.h"

namespace setting_test {
namespace {

// Returns the whole file byte for byte, or an empty string when there is none. Comparing two such
// readings shows whether an action has stored anything at all, whichever key it might have
// touched.
std::string settingFileText() {
    std::ifstream in(plat::wideToUtf8(getSettingIniPath()));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The page fills the main window's page area: at the main window's first size its hot-key column stands
// beside the other settings; at the main window's smallest size (800 x 600) the area is narrower than the
// two columns, and the hot keys go under the other settings, where the page scrolls to them: every control
// shows whole at both sizes.
TEST_F(SettingPageTest, AtTheMainWindowsSmallestSizeThePageShowsEveryControl) {
    loadSettings();
    open();
    struct Area {
        const char* name;
        int width, height;
        bool beside;
    };
    // The main window less the side menu and its line, the title bar and the play bar.
    const Area areas[] = {{"first size", 944 - 177, 672 - 80 - 72, true},
                          {"smallest size", 800 - 177, 600 - 80 - 72, false},
                          {"first size again", 944 - 177, 672 - 80 - 72, true}};
    for (const Area& area : areas) {
        SCOPED_TRACE(area.name);
        ::SetWindowPos(hwnd, nullptr, 0, 0, area.width, area.height, SWP_NOMOVE | SWP_NOZORDER);
        settle();
        DuiLib::CPaintManagerUI& manager = page->window()->GetPaintManager();
        // The cut controls are gathered into one text, so a failure names all of them at once
        // instead of stopping at the first.
        std::string cut;
        for (const std::string& one :
             dui::testing::cutControls(manager, manager.GetRoot(), RECT{0, 0, area.width, area.height}))
            cut += "\n  " + one;
        EXPECT_TRUE(cut.empty()) << "cut:" << cut;
        const RECT open = find(L"open_global")->GetPos();
        const RECT quality = find(L"normal_quality")->GetPos();
        // Beside the settings, the hot-key switch lies 24 pixels above the first quality option.
        // Under them, it shares that option's left edge and starts below the version label.
        if (area.beside) {
            EXPECT_EQ(open.top, quality.top - 24) << "beside the settings";
        } else {
            EXPECT_EQ(open.left, quality.left) << "under the settings";
            EXPECT_GT(open.top, find(L"current_version")->GetPos().bottom);
        }
    }
}

TEST_F(SettingPageTest, LoadsWhatTheSettingsFileHolds) {
    // One case writes the settings before the page loads and checks the page afterwards. The
    // checks receive the fixture as an argument because the lambdas capture nothing.
    struct Case {
        const char* name;
        std::function<void()> write;
        std::function<void(SettingPageTest&)> check;
    };
    const Case cases[] = {
        {"defaults", [] {},
         [](SettingPageTest& t) {
             EXPECT_TRUE(t.selected(L"normal_quality"));
             EXPECT_TRUE(t.selected(L"download_name_music"));
             EXPECT_TRUE(t.selected(L"min_client"));
             EXPECT_TRUE(t.selected(L"auto_run")) << "start with the session is on by default";
             EXPECT_FALSE(t.selected(L"open_global"));
             EXPECT_EQ(t.textOf(L"download_location"), getMusicFolder());
             EXPECT_EQ(t.textOf(L"desktop_combo_algin"), L"单行");
             EXPECT_EQ(t.textOf(L"desktop_combo_self_select_btn"), L"自定义");
             EXPECT_EQ(t.textOf(L"desktop_combo_font_size"), L"24");
             EXPECT_EQ(t.tipOf(L"play_pause"), L"Ctrl+F5");
             EXPECT_EQ(t.tipOf(L"global_play_pause"), L"Ctrl+Alt+F5");
             EXPECT_EQ(t.tipOf(L"global_favorite"), L"Ctrl+Alt+V");
             EXPECT_EQ(t.textOf(L"play_pause"), L"") << "the key shows as the tip, the text stays empty";
             EXPECT_FALSE(t.find(L"global_play_pause")->IsEnabled()) << "global keys switched off";
             EXPECT_EQ(t.as<DuiLib::CEditUI>(L"global_play_pause")->GetTipValueColor(), 0xFF999999u);
         }},
        {"everything set",
         [] {
             IniStore::setSettingString("quality_section", "voice_quality", "s");
             IniStore::setSettingInt("download_filename_type", "type", 2);
             IniStore::setSettingString("download_filepath", "path", "/data/下载");
             IniStore::setSettingInt("quit_section", "quit_model", 1);
             IniStore::setSettingInt("startup_section", "startup_model", 0);
             IniStore::setSettingInt("shortcut_status_section", "shortcut_status", 1);
             IniStore::setSettingInt("desktop_lyrics_section", "align", 1);
             IniStore::setSettingString("desktop_lyrics_section", "index", "3");
             IniStore::setSettingInt("desktop_lyrics_section", "size", 36);
             IniStore::setSettingString("desktop_lyrics_section", "font", "黑体");
             // Only Shift and the key are stored here. The Ctrl in the expected "Ctrl+Shift+P"
             // comes from the default hot key, so a partly stored key is completed from its
             // defaults.
             IniStore::setSettingInt("paly_pause_section", "bShift", 1);
             IniStore::setSettingInt("paly_pause_section", "iParam", 'P');
         },
         [](SettingPageTest& t) {
             EXPECT_TRUE(t.selected(L"nondestructiv_quality"));
             EXPECT_TRUE(t.selected(L"download_name_arist_music"));
             EXPECT_EQ(t.textOf(L"download_location"), L"/data/下载");
             EXPECT_TRUE(t.selected(L"close_client"));
             EXPECT_FALSE(t.selected(L"auto_run"));
             EXPECT_TRUE(t.selected(L"open_global"));
             EXPECT_EQ(t.textOf(L"desktop_combo_algin"), L"双行");
             EXPECT_EQ(t.textOf(L"desktop_combo_self_select_btn"), L"清新绿");
             EXPECT_EQ(t.find(L"desktop_combo_aready_play_color")->GetBkColor(), 0xFF2ABA72u);
             EXPECT_EQ(t.find(L"desktop_combo_unplay_color")->GetBkColor(), 0xFFFFE584u);
             EXPECT_EQ(t.textOf(L"desktop_combo_font_size"), L"36");
             EXPECT_EQ(t.textOf(L"desktop_combo_font"), L"黑体");
             EXPECT_EQ(t.tipOf(L"play_pause"), L"Ctrl+Shift+P");
             EXPECT_TRUE(t.find(L"global_play_pause")->IsEnabled());
             EXPECT_EQ(t.as<DuiLib::CEditUI>(L"global_play_pause")->GetTipValueColor(), 0xFF4A4A4Au);
             EXPECT_TRUE(t.find(L"corvo_lyrics_show_second")->IsVisible()) << "double-line preview";
             // Colours are stored as signed decimal numbers: 0xFF2ABA72 has its top bit set and
             // reads as -13976974. Comparing with the unsigned value would fail.
             EXPECT_EQ(IniStore::getSettingString("desktop_lyrics_section", "default_fore_color", ""),
                       std::to_string(static_cast<int32_t>(0xFF2ABA72)))
                 << "a preset's colours are stored again as the defaults";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the old file goes, the case writes its values, and only then is the
        // cache emptied and loaded again. If the cache were kept, the page would show the values
        // of the case before.
        std::filesystem::remove(plat::wideToUtf8(getSettingIniPath()));
        c.write();
        CVSettingsCache::resetForTests();
        loadSettings();
        open();
        c.check(*this);
        EXPECT_EQ(textOf(L"current_version"), getFileVersion(home.getModuleFileName()));
        EXPECT_FALSE(textOf(L"current_version").empty());
        EXPECT_GT(find(L"current_version")->GetFixedWidth(), 0) << "the version label fits its text";
        // The page goes before the next case opens a new one. The second case switches the global
        // keys on, so they are switched off here and do not stay registered for whatever runs
        // next.
        page.reset();
        CVSettingsCache::applyGlobalHotKeys(false);
    }
}

TEST_F(SettingPageTest, EachOptionStoresItsValue) {
    loadSettings();
    open();
    // The clicks build on each other. The default of each group comes last, so each click really
    // changes something. The two check boxes are clicked twice: auto_run starts on and stores 0
    // first, open_global starts off and stores 1 first.
    const struct {
        const wchar_t* control;
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {L"high_quality", "quality_section", "voice_quality", "h"},
        {L"nondestructiv_quality", "quality_section", "voice_quality", "s"},
        {L"normal_quality", "quality_section", "voice_quality", "l"},
        {L"download_name_music_arist", "download_filename_type", "type", "1"},
        {L"download_name_arist_music", "download_filename_type", "type", "2"},
        {L"download_name_music", "download_filename_type", "type", "0"},
        {L"close_client", "quit_section", "quit_model", "1"},
        {L"min_client", "quit_section", "quit_model", "0"},
        {L"auto_run", "startup_section", "startup_model", "0"},
        {L"auto_run", "startup_section", "startup_model", "1"},
        {L"open_global", "shortcut_status_section", "shortcut_status", "1"},
        {L"open_global", "shortcut_status_section", "shortcut_status", "0"},
    };
    for (const auto& c : cases) {
        click(c.control);
        // The "?" comes back when nothing was stored, so a click that does nothing cannot pass for
        // a stored default.
        EXPECT_EQ(IniStore::getSettingString(c.section, c.key, "?"), c.value) << plat::wideToUtf8(c.control);
    }
}

TEST_F(SettingPageTest, ColourPresetsAndTheirDefaults) {
    loadSettings();
    open();
    // Starts at 1 because index 0 stands for the custom colours, which have no fixed pair to
    // compare with. A preset's place in the list is also the number stored for it.
    for (size_t i = 1; i < SettingHelper::kPresets.size(); ++i) {
        const auto& preset = SettingHelper::kPresets[i];
        SCOPED_TRACE(plat::wideToUtf8(preset.name));
        // Calls the helper with the chosen text directly, which is where a choice from the pop
        // list ends up too; the list itself has its own test.
        helper().onComboChoice(preset.name);
        EXPECT_EQ(IniStore::getSettingString("desktop_lyrics_section", "index", ""), std::to_string(i));
        EXPECT_EQ(textOf(L"desktop_combo_self_select_btn"), preset.name);
        EXPECT_EQ(find(L"desktop_combo_aready_play_color")->GetBkColor(), preset.played);
        EXPECT_EQ(find(L"desktop_combo_unplay_color")->GetBkColor(), preset.unplayed);
        EXPECT_EQ(IniStore::getSettingString("desktop_lyrics_section", "default_fore_color", ""),
                  std::to_string(static_cast<int32_t>(preset.played)));
        EXPECT_EQ(IniStore::getSettingString("desktop_lyrics_section", "default_back_color", ""),
                  std::to_string(static_cast<int32_t>(preset.unplayed)));
    }
    // The stored form as a plain number: -48881 is 0xFFFF410F read as a signed 32-bit value. The
    // value stays in the file for the custom case below, which must not overwrite it.
    helper().onComboChoice(L"鸣鹊橙");
    EXPECT_EQ(IniStore::getSettingString("desktop_lyrics_section", "default_fore_color", ""), "-48881");

    const std::string before = settingFileText();
    // Going back to custom stores index 0 and shows the custom colours from the cache, but leaves
    // the last preset's default colours as they were.
    helper().onComboChoice(L"自定义");
    EXPECT_EQ(IniStore::getSettingString("desktop_lyrics_section", "index", ""), "0");
    EXPECT_EQ(find(L"desktop_combo_aready_play_color")->GetBkColor(), CVSettingsCache::getLyricColor())
        << "the custom colours show";
    EXPECT_EQ(IniStore::getSettingString("desktop_lyrics_section", "default_fore_color", ""), "-48881")
        << "nothing more is stored";
}

TEST_F(SettingPageTest, CustomColours) {
    loadSettings();
    open();
    // Black is the button's first colour: choosing it changes nothing; cancelling changes nothing.
    const std::string start = settingFileText();
    // The answer is queued before the click, since the dialog takes it as soon as it opens. The
    // second click gets a cancel in the same way.
    plat::dialogs::color::queueAnswer(RGB(0, 0, 0));
    click(L"desktop_combo_aready_play_btn");
    plat::dialogs::color::queueCancel();
    click(L"desktop_combo_unplay_btn");
    EXPECT_EQ(settingFileText(), start);
    // The cancelled dialog is recorded as well, hence two entries. The first shows what the page
    // passed in: its owner, its flags and black as the colour to start from.
    const auto shown = plat::dialogs::color::shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].owner, home.window) << "owned by the main window";
    EXPECT_EQ(shown[0].flags, 0x103u);
    EXPECT_EQ(shown[0].initial, 0u);
    EXPECT_TRUE(shown[0].hadCustomColors);

    // From a preset, a custom played colour: the preset's unplayed colour becomes the custom back colour.
    helper().onComboChoice(L"琉璃蓝");
    // The dialog works with a COLORREF, which keeps red in the lowest byte, so this value is
    // 0x00563412. The cache keeps alpha first and red next, and the same colour is 0xFF123456
    // there; the page has to swap the bytes between the two.
    plat::dialogs::color::queueAnswer(RGB(0x12, 0x34, 0x56));
    click(L"desktop_combo_aready_play_btn");
    EXPECT_EQ(CVSettingsCache::getLyricColor(), 0xFF123456u);
    // A preset sets both colours, so changing one of them turns the pair into a custom one. The
    // other colour has to be taken over from the preset, or the preview would jump to an older
    // custom colour.
    EXPECT_EQ(CVSettingsCache::getLyricBackColor(), 0xFF3B9DEFu);
    EXPECT_EQ(CVSettingsCache::getLyricColorIndex(), 0);
    EXPECT_EQ(textOf(L"desktop_combo_self_select_btn"), L"自定义");
    EXPECT_EQ(find(L"desktop_combo_aready_play_color")->GetBkColor(), 0xFF123456u);
    EXPECT_EQ(find(L"desktop_combo_unplay_color")->GetBkColor(), 0xFF3B9DEFu) << "unchanged";
    EXPECT_EQ(as<DuiLib::CLabelUI>(L"corvo_lyrics_show_single")->GetTextColor(), 0xFF123456u)
        << "the preview draws in the new colour";

    // The same colour again changes nothing; the dialog opens with it.
    plat::dialogs::color::queueAnswer(RGB(0x12, 0x34, 0x56));
    // Read before the click, so that the comparison covers the second choice alone.
    const std::string afterFirst = settingFileText();
    click(L"desktop_combo_aready_play_btn");
    EXPECT_EQ(settingFileText(), afterFirst);
    EXPECT_EQ(plat::dialogs::color::shown().back().initial, RGB(0x12, 0x34, 0x56));

    // From a preset, a custom unplayed colour: the preset's played colour becomes the custom colour.
    helper().onComboChoice(L"深空灰");
    // The same as before with the two colours exchanged: now the played colour is taken over from
    // the preset.
    plat::dialogs::color::queueAnswer(RGB(0xAB, 0xCD, 0xEF));
    click(L"desktop_combo_unplay_btn");
    EXPECT_EQ(CVSettingsCache::getLyricBackColor(), 0xFFABCDEFu);
    EXPECT_EQ(CVSettingsCache::getLyricColor(), 0xFF4A4A4Au);
}

TEST_F(SettingPageTest, CombosThroughThePopList) {
    loadSettings();
    open();
    // The stored form differs by combo: the alignment and the colours store the position of the
    // row, the size and the font store its text. 桔梗紫, for example, is stored as 4 and 30 as 30.
    const struct {
        const wchar_t* combo;
        size_t rows;
        std::string first, last, selected;
        int maxHeight;
        std::wstring choice;
        const char* key;
        const char* stored;
    } cases[] = {
        {L"desktop_combo_algin", 2, "单行", "双行", "单行", 65, L"双行", "align", "1"},
        {L"desktop_combo_self_select_btn", 7, "自定义", "深空灰", "自定义", 140, L"桔梗紫", "index", "4"},
        {L"desktop_combo_font_size", 14, "18", "44", "24", 120, L"30", "size", "30"},
        {L"desktop_combo_font", 6, "微软雅黑", "黑体", "微软雅黑", 120, L"华文行楷", "font", "华文行楷"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::wideToUtf8(c.combo));
        click(c.combo);
        ASSERT_TRUE(popList);
        EXPECT_EQ(popList->calls.back(), "popup:120x" + std::to_string(c.maxHeight));
        ASSERT_EQ(popList->rows.size(), c.rows);
        EXPECT_EQ(popList->rows.front(), c.first);
        EXPECT_EQ(popList->rows.back(), c.last);
        EXPECT_EQ(popList->selected, c.selected);
        const RECT combo = find(c.combo)->GetPos();
        // The list opens 5 pixels below the combo, at its left edge. It is a window of its own, so
        // the position is turned from page into screen coordinates.
        POINT expected{combo.left, combo.bottom + 5};
        ::ClientToScreen(hwnd, &expected);
        EXPECT_EQ(popList->at.x, expected.x);
        EXPECT_EQ(popList->at.y, expected.y);
        // The number of calls is noted while the list is showing. The extra click on the first
        // combo must add none, whichever combo opened the list.
        const size_t calls = popList->calls.size();
        click(L"desktop_combo_algin");
        EXPECT_EQ(popList->calls.size(), calls) << "a click while the list shows leaves it";
        // The choice comes back through the message queue, so the stored value and the combo's
        // text can only be read after settle().
        popList->choose(c.choice);
        settle();
        EXPECT_EQ(IniStore::getSettingString("desktop_lyrics_section", c.key, ""), c.stored);
        EXPECT_EQ(textOf(c.combo), c.choice);
    }
    // All four combos have been opened by now, and the list was created once. A list made for each
    // combo would give four.
    EXPECT_EQ(std::count(popList->calls.begin(), popList->calls.end(), "create"), 1) << "one shared list";
    const std::string before = settingFileText();
    popList->choose(L"不在列表里");
    settle();
    EXPECT_EQ(settingFileText(), before) << "a text in no list changes nothing";
}

// A row chosen while the page goes is dropped: the list lives on with the fixture, and the page's window
// and logic are freed before the choice arrives (AddressSanitizer would see a use after free).
TEST_F(SettingPageTest, AChoiceStillQueuedWhenThePageGoesIsDropped) {
    loadSettings();
    open();
    click(L"desktop_combo_algin");
    ASSERT_TRUE(popList);
    const std::string before = settingFileText();
    // Choosing only queues the answer. There is deliberately no settle() here: the page has to be
    // gone before the queue is drained, or the choice would be stored in the normal way.
    popList->choose(L"双行");
    page.reset();
    drainMainThread();
    EXPECT_EQ(settingFileText(), before);
}

TEST_F(SettingPageTest, ClearingTheCache) {
    loadSettings();
    open();
    namespace fs = std::filesystem;
    const fs::path images = plat::wideToUtf8(getImageFolder());
    const fs::path outside = temp.path() / "outside.png";
    // Lays out what the clearing must tell apart: two plain files, a sub-folder with a file in it,
    // a link to a file outside, and a stored address that creates the app's settings file. It can
    // run a second time only if the link is gone, because creating a link that exists throws.
    auto fill = [&] {
        fs::create_directories(images / "sub");
        std::ofstream(images / "a.png") << "a";
        std::ofstream(images / "b.png") << "b";
        std::ofstream(images / "sub" / "kept.png") << "k";
        std::ofstream(outside) << "o";
        fs::create_symlink(outside, images / "link.png");
        IniStore::setAppString("http://x/1.png", "a.png");
    };
    fill();
    click(L"clear_cache");
    std::vector<std::wstring> toasts;
    // Clearing runs as a task and reports by toast, so the test pumps messages until one comes.
    // Taking the toasts also empties the main window's record, and they are collected here for the
    // comparison.
    auto awaitToast = [&] {
        toasts.clear();
        return pumpUntil([&] {
            for (auto& t : home.takeToasts()) toasts.push_back(t);
            return !toasts.empty();
        });
    };
    ASSERT_TRUE(awaitToast());
    EXPECT_EQ(toasts, std::vector<std::wstring>{L"已为你清空缓存"}) << "told when the task has finished";
    EXPECT_FALSE(fs::exists(images / "a.png"));
    EXPECT_FALSE(fs::exists(getAppIniPath()));
    // Asks about the link itself. exists() would follow it to the file outside, which is still
    // there, and so could not tell whether the link was removed.
    EXPECT_FALSE(fs::is_symlink(images / "link.png"));
    EXPECT_TRUE(fs::exists(images / "sub" / "kept.png")) << "sub-folders stay";
    EXPECT_TRUE(fs::exists(outside)) << "a link is removed, never followed";
    EXPECT_FALSE(fs::exists(images / "b.png"));

    // One removal fails: the other toast, and the failure is logged.
    home.takeToasts();
    fs::remove(images / "sub" / "kept.png");
    fill();
    // Refuses one file by the end of its path and really removes the others. The length is checked
    // first, because a path shorter than five characters would make the start position wrap round
    // and compare() throw.
    SettingHelper::setFileRemoverForTests([](const std::string& path, std::string& error) {
        if (path.size() >= 5 && path.compare(path.size() - 5, 5, "b.png") == 0) {
            error = "refused by the test";
            return false;
        }
        return ::unlink(path.c_str()) == 0;
    });
    click(L"clear_cache");
    ASSERT_TRUE(awaitToast());
    EXPECT_EQ(toasts, std::vector<std::wstring>{L"部分缓存未能清除"});
    // The file that could not be removed stays, and a.png is still gone: one failure does not stop
    // the rest of the clearing.
    EXPECT_TRUE(fs::exists(images / "b.png"));
    EXPECT_FALSE(fs::exists(images / "a.png"));
    EXPECT_TRUE(plat::debug::capturedContains("b.png: refused by the test"));
}

TEST_F(SettingPageTest, DefaultsRestoredKeepTheFieldsUntilTheNextLoad) {
    // A key other than the default is stored before loading, so that the field and the restored
    // default can be told apart: K against F5.
    IniStore::setSettingInt("global_play_pause_section", "iParam", 'K');
    loadSettings();
    open();
    EXPECT_EQ(tipOf(L"global_play_pause"), L"Ctrl+Alt+K");
    click(L"recovery_default");
    EXPECT_EQ(tipOf(L"global_play_pause"), L"Ctrl+Alt+K") << "the field shows the old key";
    HotKeyInfo key;
    // Reads the cache directly, past the page. The field still says K at this point, so only the
    // cache can show that the default is back in force.
    CVSettingsCache::getGlobalPlayPauseHotKey(key);
    EXPECT_EQ(key.virtualKey, VK_F5) << "the cache holds the default";
    // Restoring also switches the global keys on, although they are off by default. The switch,
    // the stored value, the enabled field and the registered Ctrl+Alt+F5 have to agree.
    EXPECT_TRUE(selected(L"open_global"));
    EXPECT_EQ(IniStore::getSettingString("shortcut_status_section", "shortcut_status", ""), "1");
    EXPECT_TRUE(find(L"global_play_pause")->IsEnabled());
    EXPECT_TRUE(plat::hotkeys::find(MOD_CONTROL | MOD_ALT, VK_F5).has_value());
}

TEST_F(SettingPageTest, QualityChosenElsewhereShowsAndStoresNothing) {
    loadSettings();
    open();
    const std::string before = settingFileText();
    // Sends the codes one after the other as if another part of the program had changed the
    // quality. The last one decides, so "l" leaves the normal quality chosen.
    for (const char* code : {"h", "s", "x", "l"}) page->runScript(code);
    EXPECT_TRUE(selected(L"normal_quality"));
    page->runScript("h");
    EXPECT_TRUE(selected(L"high_quality"));
    // The page only follows here. If showing the option also stored it, a change made elsewhere
    // would come back from the page as a second change.
    EXPECT_EQ(settingFileText(), before);
}

TEST_F(SettingPageTest, KeysReachTheMainWindowAndLinksOpen) {
    loadSettings();
    open();
    ::PostMessageW(hwnd, WM_KEYDOWN, 'Q', 7);
    settle();
    EXPECT_EQ(home.keys, std::vector<WPARAM>{'Q'});

    // The updater's record is emptied first, so that the call found below can only come from this
    // test's click.
    WinSparkleStandIn_Reset();
    for (const wchar_t* link : {L"service_item", L"download_app", L"check_update"}) click(link);
    // Three links are clicked but two programs are started: the update check goes to WinSparkle
    // and not through the shell.
    const auto shown = plat::shell::executions();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].file, L"https://legal.test/pages/corvo/act/legal-agreement");
    EXPECT_EQ(shown[1].file, L"https://account.test/apps/mobile");
    EXPECT_NE(std::string(WinSparkleStandIn_Calls()).find("check_update_with_ui"), std::string::npos);

    // The folder's name is outside ASCII, so it tests the way from the dialog's wide text to the
    // label and to the UTF-8 text in the settings file.
    const std::string chosen = (temp.path() / "媒体" / "歌曲").string();
    plat::dialogs::queueFolder(plat::utf8ToWide(chosen));
    click(L"change_location");
    EXPECT_EQ(textOf(L"download_location"), plat::utf8ToWide(chosen));
    EXPECT_EQ(IniStore::getSettingString("download_filepath", "path", ""), chosen);
    // The second argument makes the dialog report a cancel. The label must keep the folder chosen
    // just before and not take over the empty text.
    plat::dialogs::queueFolder(L"", true);
    click(L"change_location");
    EXPECT_EQ(textOf(L"download_location"), plat::utf8ToWide(chosen))
        << "a cancelled chooser changes nothing";
}

// The download folder is checked when it is chosen, on places made real: one that cannot take a file is
// not stored and the page says why under the folder shown; a full one is stored, and the page says that
// downloads will fail there (also when the page opens again); a good one clears what was said.
TEST_F(SettingPageTest, AChosenDownloadFolderIsCheckedAndThePageSaysSo) {
    namespace fs = std::filesystem;
    loadSettings();
    open();
    // Gives an empty text when the message control does not exist or is hidden, so an empty result
    // means that the user is told nothing.
    const auto tip = [&] {
        DuiLib::CControlUI* shown = find(L"download_location_tip");
        return shown && shown->IsVisible() ? std::wstring(shown->GetText().GetData()) : std::wstring();
    };
    const auto choose = [&](const fs::path& folder) {
        plat::dialogs::queueFolder(plat::utf8ToWide(folder.string()));
        click(L"change_location");
    };
    const fs::path good = temp.path() / "下载";
    choose(good);
    EXPECT_EQ(tip(), L"");
    EXPECT_EQ(IniStore::getSettingString("download_filepath", "path", ""), good.string());

    // Each entry owns its mount, which lasts until the entry is freed. The folder for the
    // read-only mount has to exist before it is mounted.
    std::vector<std::unique_ptr<testsupport::ScratchMount>> mounts;
    std::ofstream(temp.path() / "blocker") << "a file";
    fs::create_directories(temp.path() / "readonly");
    mounts.push_back(testsupport::ScratchMount::readOnly(temp.path() / "readonly"));
    mounts.push_back(testsupport::ScratchMount::tmpfs(temp.path() / "full", 1 << 20));
    // A null entry means that the machine does not allow such mounts. The test then reports this
    // and ends early; the good folder has been checked by that time.
    if (!mounts[0] || !mounts[1]) {
        testsupport::reportNoScratchFileSystem();
        return;
    }
    // Uses up the 1 MiB file system, so the folder can be entered but has no room left for a
    // download.
    mounts[1]->fill();
    struct Case {
        const char* name;
        fs::path folder;
        std::wstring says;  // after the folder's name
        bool stored;
    };
    // The first folder cannot be created because its parent is a plain file. The good folder comes
    // last, after a warning has been shown, so that its empty text proves the warning goes away.
    const Case cases[] = {
        {"a file where its parent should be", temp.path() / "blocker" / "songs", L"”无法创建，下载目录未更改",
         false},
        {"a read-only folder", temp.path() / "readonly", L"”无法写入，下载目录未更改", false},
        {"a full folder", temp.path() / "full", L"”空间不足，下载将会失败", true},
        {"a good one again", good, L"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before choosing: a refused folder has to leave this value in the file and on the
        // label.
        const std::string before = IniStore::getSettingString("download_filepath", "path", "");
        choose(c.folder);
        const std::wstring folder = plat::utf8ToWide(c.folder.string());
        if (c.says.empty())
            EXPECT_EQ(tip(), L"");
        else
            EXPECT_EQ(tip(), (c.stored ? L"下载目录“" : L"所选文件夹“") + folder + c.says);
        EXPECT_EQ(IniStore::getSettingString("download_filepath", "path", ""),
                  c.stored ? c.folder.string() : before);
        EXPECT_EQ(textOf(L"download_location"), plat::utf8ToWide(c.stored ? c.folder.string() : before));
    }

    // A stored folder that has filled since is told when the page opens.
    choose(temp.path() / "full");
    // The page is closed and opened again without a new choice, so the message can only come from
    // a check made on opening.
    page.reset();
    open();
    EXPECT_EQ(tip(),
              L"下载目录“" + plat::utf8ToWide((temp.path() / "full").string()) + L"”空间不足，下载将会失败");
    // The page goes before the file systems it may still be looking at. They are unmounted here,
    // before the fixture's temporary folder, which holds their mount points, is cleaned up.
    page.reset();
    mounts.clear();
}

TEST_F(SettingPageTest, HoverHighlightsTheColourRows) {
    loadSettings();
    open();
    dui::testing::moveTo(hwnd, dui::testing::centerOf(find(L"desktop_combo_aready_play_btn")));
    settle();
    // The mouse is over the button, but the colour changes on the strip around it. The other strip
    // is checked too, so that a highlight on both would be noticed.
    EXPECT_EQ(find(L"aready_play_hori")->GetBkColor(), 0xFFF7F7F7u);
    EXPECT_EQ(find(L"un_play_hori")->GetBkColor(), 0xFFFFFFFFu);
    // A point near the page's corner, outside both colour rows. Moving there has to give the strip
    // its white back.
    dui::testing::moveTo(hwnd, POINT{5, 5});
    settle();
    EXPECT_EQ(find(L"aready_play_hori")->GetBkColor(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace setting_test
