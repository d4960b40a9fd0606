// The main window's local hot keys as a user types them in the real program: every key as a chord sent
// with no pause between its events, with Ctrl released straight after the key and with Ctrl released
// first, wherever the keyboard is (the title bar, a catalogue page, the settings page, the desktop lyric,
// the mini player). Each action writes its line to the program's log, which is what the case
// reads. The real program against the loopback service, on the suite's display under openbox, driven
// with XTest.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ProgramCase.h"

namespace {

using e2e::exitCode;

// A local hot key: the modifiers held for it, its key and the line its action logs.
struct HotKey {
    const char* what;
    std::vector<std::string> modifiers;
    std::string key;
    std::string logLine;
};

// The local hot keys that leave the keyboard where it is, two of them the user's own (written into the
// settings before the start): previous on Ctrl+N, volume up on Ctrl+Shift+K.
const std::vector<HotKey>& hotKeys() {
    static const std::vector<HotKey> keys = {
        {"play/pause Ctrl+F5", {"Control_L"}, "F5", "LocalHotKey playPause hotkey"},
        {"previous Ctrl+N", {"Control_L"}, "n", "LocalHotKey playPre hotkey"},
        {"next Ctrl+Right", {"Control_L"}, "Right", "LocalHotKey playNext hotkey"},
        {"volume up Ctrl+Shift+K", {"Control_L", "Shift_L"}, "k", "LocalHotKey play_up hotkey"},
        {"volume down Ctrl+Down", {"Control_L"}, "Down", "LocalHotKey play_down hotkey"},
        {"favourite Ctrl+V", {"Control_L"}, "v", "LocalHotKey favorite hotkey"},
    };
    return keys;
}
// The desktop lyric takes the keyboard when it shows; the mini player hides the main window.
const HotKey kLyric{"desktop lyric Ctrl+W", {"Control_L"}, "w", "LocalHotKey open_close_music hotkey"};
const HotKey kMiniPlayer{"mini player Ctrl+Q", {"Control_L"}, "q", "LocalHotKey min_complete hotkey"};

enum class Form {
    Together,       // modifiers down, key down, key up, modifiers up
    ReleasedFirst,  // modifiers down, key down, modifiers up, key up
    LetGoBefore,    // modifiers down and up, then the key: no chord
};

const char* name(Form form) {
    switch (form) {
        case Form::Together:
            return "Ctrl released straight after the key";
        case Form::ReleasedFirst:
            return "Ctrl released first";
        case Form::LetGoBefore:
            return "Ctrl let go before the key";
    }
    return "";
}

// The key events of a chord, sent with no pause between them.
void typeChord(const HotKey& key, Form form) {
    std::vector<std::pair<std::string, bool>> events;
    for (const std::string& m : key.modifiers) events.emplace_back(m, true);
    if (form == Form::LetGoBefore)
        for (auto m = key.modifiers.rbegin(); m != key.modifiers.rend(); ++m) events.emplace_back(*m, false);
    events.emplace_back(key.key, true);
    if (form == Form::Together) events.emplace_back(key.key, false);
    if (form != Form::LetGoBefore)
        for (auto m = key.modifiers.rbegin(); m != key.modifiers.rend(); ++m) events.emplace_back(*m, false);
    if (form != Form::Together) events.emplace_back(key.key, false);
    e2e::sendKeys(events);
}

size_t count(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
}

class HotKeysEndToEnd : public e2e::ProgramCase {
protected:
    std::string log() { return e2e::readLog(home.path()); }

    // The chord acts: its action's line is logged once more.
    bool acts(const HotKey& key, Form form) {
        const size_t before = count(log(), key.logLine);
        typeChord(key, form);
        return e2e::waitFor([&] { return count(log(), key.logLine) > before; }, std::chrono::seconds(10));
    }

    // Every key of the table in the two chord forms acts, and none acts as a plain key typed after Ctrl
    // was let go (one chord typed after them shows that they were all taken).
    void everyKeyActsAsAChord() {
        for (Form form : {Form::Together, Form::ReleasedFirst})
            for (const HotKey& key : hotKeys())
                EXPECT_TRUE(acts(key, form)) << key.what << ", " << name(form);
        const std::string before = log();
        for (const HotKey& key : hotKeys()) typeChord(key, Form::LetGoBefore);
        ASSERT_TRUE(acts(hotKeys().front(), Form::Together));
        const std::string after = log();
        for (const HotKey& key : hotKeys())
            EXPECT_EQ(count(after, key.logLine) - count(before, key.logLine),
                      &key == &hotKeys().front() ? 1u : 0u)
                << key.what << " acted with " << name(Form::LetGoBefore);
    }

    std::optional<e2e::WindowInfo> shownWindow(e2e::Program& program, const std::string& name) {
        for (const e2e::WindowInfo& w : e2e::windowsOf(program.pid(), name))
            if (w.viewable) return w;
        return std::nullopt;
    }
};

}  // namespace

// Every local hot key typed as one quick chord acts wherever the keyboard is, in a page as in the native
// part of the window, whether Ctrl is released straight after the key or first; Ctrl let go before the
// key is pressed makes it the plain key everywhere.
TEST_F(HotKeysEndToEnd, EveryLocalHotKeyActsAsAChordWhereverTheKeyboardIs) {
    {
        const std::filesystem::path data = e2e::dataFolder(home.path());
        std::filesystem::create_directories(data);
        std::ofstream ini(data / "corvo_setting.ini");
        ini << "[pre_music_section]\nbAlt = 0\nbCtrl = 1\nbShift = 0\niParam = 78\n"
            << "[up_voice_section]\nbAlt = 0\nbCtrl = 1\nbShift = 1\niParam = 75\n";
    }
    auto program = start();
    e2e::WindowInfo window = e2e::mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    const POINT settings = e2e::centre(e2e::mainWindowControls({L"settings"}).at(L"settings"));
    auto active = [&](unsigned long id) {
        return e2e::waitFor([&] { return e2e::activeWindow() == id; }, std::chrono::seconds(10));
    };

    {
        // Between the search box and the user area, on no button.
        SCOPED_TRACE("the title bar");
        ASSERT_TRUE(e2e::clickUntil(
            window, 600, 20, [&] { return e2e::activeWindow() == window.id; }, std::chrono::seconds(5)));
        everyKeyActsAsAChord();
    }
    {
        // A spot of the page with no button.
        SCOPED_TRACE("the discover page");
        e2e::click(window, 500, 400);
        everyKeyActsAsAChord();
    }
    {
        // The settings page draws natively: it is up once its chosen close option ("最小化到托盘") shows in
        // the accent colour. The spot is on no field of its.
        SCOPED_TRACE("the settings page");
        const RECT minimise = e2e::settingsControl(L"min_client");
        const auto settingsShown = [&] {
            for (unsigned colour : e2e::pixels(window, minimise.left + 20, minimise.top, 110, 22))
                if (e2e::near(colour, 0xFF410Fu)) return true;
            return false;
        };
        ASSERT_TRUE(e2e::clickUntil(window, settings.x, settings.y, settingsShown, std::chrono::seconds(3)));
        e2e::click(window, e2e::kPageLeft + 20, e2e::kPageTop + 460);
        everyKeyActsAsAChord();
    }
    for (Form form : {Form::Together, Form::ReleasedFirst}) {
        // The desktop lyric's own key, from a page; shown, the lyric has the keyboard, and its keys act
        // there too, its own key closing it.
        SCOPED_TRACE(name(form));
        e2e::click(window, 500, 400);
        ASSERT_TRUE(acts(kLyric, form));
        std::optional<e2e::WindowInfo> lyric;
        ASSERT_TRUE(
            e2e::waitFor([&] { return (lyric = shownWindow(*program, "DesktopLyricWindow")).has_value(); },
                         std::chrono::seconds(10)));
        ASSERT_TRUE(active(lyric->id)) << "the lyric takes the keyboard when it shows";
        {
            SCOPED_TRACE("the desktop lyric");
            everyKeyActsAsAChord();
        }
        EXPECT_TRUE(acts(kLyric, form));
        EXPECT_TRUE(e2e::waitFor([&] { return !shownWindow(*program, "DesktopLyricWindow"); },
                                 std::chrono::seconds(10)));
    }
    // The switch to the mini player from a page, and back from the mini player (a click on its empty
    // middle gives it the keyboard), each in one chord form.
    e2e::click(window, 500, 400);
    EXPECT_TRUE(acts(kMiniPlayer, Form::Together));
    std::optional<e2e::WindowInfo> mini;
    ASSERT_TRUE(e2e::waitFor([&] { return (mini = shownWindow(*program, "MiniModeWindow")).has_value(); },
                             std::chrono::seconds(10)));
    ASSERT_TRUE(e2e::clickUntil(
        *mini, 230, 32, [&] { return e2e::activeWindow() == mini->id; }, std::chrono::seconds(5)));
    EXPECT_TRUE(acts(kMiniPlayer, Form::ReleasedFirst));
    EXPECT_NE(e2e::mainWindow(*program).id, 0u) << "the main window is back";
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}
