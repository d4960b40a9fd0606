// The hot-key fields of the settings page: what a key press records in a local or a global field, the
// refusals (invalid keys, combinations already in use), a global combination held by another program
// (conflict label, red borders, the previous key still working), the end of an entry, and keys typed
// into a field that go no further.
#include <fstream>

#include "HotKeyText.h"
#include "SettingPageTesting.h"

namespace setting_test {
namespace {

class HotKeyFieldTest : public SettingPageTest {
public:
    void SetUp() override {
        SettingPageTest::SetUp();
        IniStore::setSettingInt("shortcut_status_section", "shortcut_status", 1);
    }
    HotKeyInfo stored(const char* name) {
        HotKeyMap local, global;
        CVSettingsCache::getHotKeys(local, global);
        return std::string(name).rfind("global_", 0) == 0 ? global[name] : local[name];
    }
    std::string settingFile() {
        std::ifstream in(plat::wideToUtf8(getSettingIniPath()));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The colour of the field's left border as painted.
    uint32_t borderColour(const wchar_t* field) {
        settle();
        const RECT pos = find(field)->GetPos();
        return image.rgb(pos.left, (pos.top + pos.bottom) / 2);
    }
};

TEST_F(HotKeyFieldTest, WhatAKeyPressRecords) {
    const struct {
        const char* name;
        const wchar_t* field;
        UINT key;
        std::initializer_list<int> held;
        bool accepted;
        std::wstring text;
        HotKeyInfo key_stored;
    } cases[] = {
        {"bare F6 in a global field",
         L"global_play_pause",
         0x75,
         {},
         true,
         L"Ctrl+Alt+F6",
         {false, true, true, 0x75}},
        {"bare F6 in a local field", L"play_pause", 0x75, {}, true, L"F6", {false, false, false, 0x75}},
        {"modifiers in order",
         L"play_pre",
         'A',
         {VK_SHIFT, VK_CONTROL},
         true,
         L"Ctrl+Shift+A",
         {true, true, false, 'A'}},
        {"shift alone in a global field",
         L"global_play_next",
         '9',
         {VK_SHIFT},
         true,
         L"Shift+9",
         {true, false, false, '9'}},
        {"punctuation", L"play_next", 0xBC, {VK_CONTROL}, false, L"Ctrl+", {false, true, false, VK_RIGHT}},
        {"the field's own key",
         L"play_up",
         VK_UP,
         {VK_CONTROL},
         false,
         L"Ctrl+Up",
         {false, true, false, VK_UP}},
        {"a local key in a global field",
         L"global_play_down",
         VK_RIGHT,
         {VK_CONTROL},
         false,
         L"Ctrl+Right",
         {false, true, true, VK_DOWN}},
        {"a global key in a local field",
         L"favorite",
         'W',
         {VK_CONTROL, VK_MENU},
         false,
         L"Ctrl+Alt+W",
         {false, true, false, 'V'}},
    };
    loadSettings();
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = plat::wideToUtf8(c.field);
        const std::wstring tipBefore = tipOf(c.field);
        const std::string fileBefore = settingFile();
        pressIn(c.field, c.key, c.held);
        EXPECT_EQ(page->window()->lastHotKeyText(), c.text);
        EXPECT_EQ(stored(name.c_str()), c.key_stored);
        if (c.accepted) {
            EXPECT_EQ(tipOf(c.field), c.text) << "the new key shows as the tip";
            EXPECT_NE(settingFile(), fileBefore) << "stored in the settings file";
            EXPECT_FALSE(find(c.field)->IsFocused()) << "the entry ended";
        } else {
            EXPECT_EQ(tipOf(c.field), tipBefore);
            EXPECT_EQ(settingFile(), fileBefore);
        }
        EXPECT_EQ(textOf(c.field), L"");
    }
    EXPECT_TRUE(plat::hotkeys::find(MOD_CONTROL | MOD_ALT, 0x75).has_value()) << "the new global key works";
    EXPECT_FALSE(plat::hotkeys::find(MOD_CONTROL | MOD_ALT, VK_F5).has_value()) << "its old key is free";
    EXPECT_FALSE(plat::hotkeys::find(0, 0x75).has_value()) << "a local key registers nothing";
}

// A key typed into a field is the combination being recorded: the main window, which takes the page's
// other keys for its hot keys, never gets it (it would take the new play/pause key for a command). Once
// the entry ended, the same key reaches the main window again.
TEST_F(HotKeyFieldTest, KeysTypedIntoAFieldGoNoFurther) {
    loadSettings();
    open();
    home.keys.clear();
    pressIn(L"play_pause", 'O', {VK_CONTROL});
    EXPECT_EQ(stored("play_pause"), (HotKeyInfo{false, true, false, 'O'}));
    pressIn(L"global_play_next", 0xBA);  // refused: the entry goes on
    EXPECT_EQ(home.keys, std::vector<WPARAM>{}) << "no key of an entry reached the main window";
    dui::testing::click(hwnd, POINT{5, 590});
    dui::testing::keyDown(hwnd, 'O');
    settle();
    EXPECT_EQ(home.keys, std::vector<WPARAM>{'O'});
}

TEST_F(HotKeyFieldTest, AnInvalidKeyKeepsTheFieldFocused) {
    loadSettings();
    open();
    pressIn(L"play_pause", 0xBA);
    EXPECT_TRUE(find(L"play_pause")->IsFocused()) << "nothing was posted to end the entry";
}

TEST_F(HotKeyFieldTest, ACombinationHeldByAnotherProgram) {
    plat::hotkeys::occupyForeign(MOD_CONTROL | MOD_ALT, 'J');
    loadSettings();
    open();
    EXPECT_FALSE(find(L"play_pause_conflict")->IsVisible());
    EXPECT_EQ(borderColour(L"global_play_pause"), 0xCDCDCDu);

    const std::string before = settingFile();
    pressIn(L"global_play_pause", 'J');
    EXPECT_TRUE(find(L"play_pause_conflict")->IsVisible());
    EXPECT_EQ(find(L"global_play_pause")->GetBorderColor(), 0xFFEE0000u);
    EXPECT_EQ(find(L"global_play_pause")->GetFocusBorderColor(), 0xFFEE0000u);
    EXPECT_EQ(borderColour(L"global_play_pause"), 0xEE0000u);
    EXPECT_EQ(tipOf(L"global_play_pause"), L"Ctrl+Alt+F5") << "the field keeps the old key";
    EXPECT_EQ(settingFile(), before);
    EXPECT_TRUE(plat::debug::capturedContains("global_play_pause register failed!"));

    // The previous key still runs its action.
    home.takeActions();
    ASSERT_TRUE(plat::hotkeys::press(MOD_CONTROL | MOD_ALT, VK_F5));
    settle();
    EXPECT_EQ(home.takeActions(), std::vector<std::string>{"playOrPause"});

    // A later accepted entry clears the mark.
    pressIn(L"global_play_pause", 'K');
    EXPECT_FALSE(find(L"play_pause_conflict")->IsVisible());
    EXPECT_EQ(borderColour(L"global_play_pause"), 0xCDCDCDu);
    EXPECT_EQ(tipOf(L"global_play_pause"), L"Ctrl+Alt+K");
}

TEST_F(HotKeyFieldTest, FailedRegistrationsAreMarkedWhileTheSwitchIsOn) {
    plat::hotkeys::occupyForeign(MOD_CONTROL | MOD_ALT, 'V');
    loadSettings();
    open();
    EXPECT_TRUE(find(L"favorite_conflict")->IsVisible()) << "marked on load";
    EXPECT_FALSE(find(L"play_pause_conflict")->IsVisible());
    click(L"open_global");
    EXPECT_FALSE(find(L"favorite_conflict")->IsVisible()) << "switched off: no marks";
    EXPECT_FALSE(find(L"global_favorite")->IsEnabled());
    EXPECT_TRUE(plat::hotkeys::registrations().empty());
    click(L"open_global");
    EXPECT_TRUE(find(L"favorite_conflict")->IsVisible());
    EXPECT_TRUE(find(L"global_favorite")->IsEnabled());

    // A new key for it that registers: the failure is forgotten.
    pressIn(L"global_favorite", 'B');
    EXPECT_FALSE(find(L"favorite_conflict")->IsVisible());
    EXPECT_EQ(CVSettingsCache::getFailedGlobalHotKeys().count("global_favorite"), 0u);
}

}  // namespace
}  // namespace setting_test
