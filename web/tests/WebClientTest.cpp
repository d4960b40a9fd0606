// The client handler with real pages: key releases forwarded to the main window with the modifiers the
// key went down with (F12 opens the developer tools once and stays from the page), loading changes posted as
// 1135, the title as the window text, the context menu's developer-tools item, refused drags, downloads named
// by their suggested name, a pop-up that only downloads closing afterwards, and a page that fails to
// load in the log.
#include <gdk/gdkkeysyms.h>

#include <filesystem>

#include "TempDir.h"
#include "WebHarness.h"
#include "WinDebug.h"
#include "WinDialogs.h"
#include "WinHotKeys.h"
#include "browser/CorvoHandler.h"

namespace web_test {
namespace {

namespace t = cef::testing;

using ClientHandler = WebViewTest;

TEST_F(ClientHandler, KeyReleasesReachTheMainWindowAndF12OpensTheToolsOnce) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    t::sendKey(browser, GDK_KEY_space, true);
    plat::messages::pumpPending();
    EXPECT_EQ(mainWindow.count(WM_KEYDOWN), 0u);  // a press is the page's alone
    t::sendKey(browser, GDK_KEY_space, false);
    ASSERT_TRUE(
        t::pumpUntil([&] { return mainWindow.count(WM_KEYDOWN, 32, CorvoHandler::kPageKeyMark) == 1; }));
    EXPECT_TRUE(waitForScript(browser, "keysUp.join(',')", "\"32\""));

    t::sendKey(browser, GDK_KEY_F12, true);
    t::sendKey(browser, GDK_KEY_F12, false);
    ASSERT_TRUE(t::pumpUntil([&] { return control->getClientHandler()->browserCount() == 2; }));
    t::sendKey(browser, GDK_KEY_Shift_L, false);  // a marker: the page hears it, so it would have heard F12
    EXPECT_TRUE(waitForScript(browser, "keysUp.join(',')", "\"32,16\""));
    EXPECT_EQ(mainWindow.count(WM_KEYDOWN, 123), 0u);
    EXPECT_EQ(control->getClientHandler()->browserCount(), 2u);
}

// Ctrl+W typed in a page reaches the main window, when W is let go, as a W between Control held and let
// go (the keyboard state the main window reads its modifiers from): Control is the chord's when it was
// held as W went down, whether it is let go after W or first; let go before W went down, W is plain.
// Control's own release is no key of its own, and the state holds no modifier afterwards.
TEST_F(ClientHandler, APageKeyCarriesTheModifiersItWentDownWithAndLeavesNoneHeld) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    struct Key {
        guint keyval;
        bool down;
        guint state;
    };
    using Keys = std::vector<std::pair<UINT, WPARAM>>;
    struct Case {
        const char* order;
        std::vector<Key> typed;
        Keys forwarded;
    };
    const Keys chord = {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, 'W'}, {WM_KEYUP, 'W'}, {WM_KEYUP, VK_CONTROL}};
    const Keys plain = {{WM_KEYDOWN, 'W'}, {WM_KEYUP, 'W'}};
    const Case cases[] = {
        {"Control let go after W",
         {{GDK_KEY_Control_L, true, 0},
          {GDK_KEY_w, true, GDK_CONTROL_MASK},
          {GDK_KEY_w, false, GDK_CONTROL_MASK},
          {GDK_KEY_Control_L, false, GDK_CONTROL_MASK}},
         chord},
        {"Control let go first",
         {{GDK_KEY_Control_L, true, 0},
          {GDK_KEY_w, true, GDK_CONTROL_MASK},
          {GDK_KEY_Control_L, false, GDK_CONTROL_MASK},
          {GDK_KEY_w, false, 0}},
         chord},
        {"Control let go before W went down",
         {{GDK_KEY_Control_L, true, 0},
          {GDK_KEY_Control_L, false, GDK_CONTROL_MASK},
          {GDK_KEY_w, true, 0},
          {GDK_KEY_w, false, 0}},
         plain},
        {"a plain W", {{GDK_KEY_w, true, 0}, {GDK_KEY_w, false, 0}}, plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        mainWindow.messages.clear();
        for (const Key& k : c.typed) t::sendKey(browser, k.keyval, k.down, k.state);
        Keys keys;
        auto forwarded = [&] {
            keys.clear();
            for (const RecordingWindow::Message& m : mainWindow.messages)
                if (m.lParam == CorvoHandler::kPageKeyMark) keys.emplace_back(m.message, m.wParam);
            return keys.size() >= c.forwarded.size();
        };
        ASSERT_TRUE(t::pumpUntil(forwarded));
        EXPECT_EQ(keys, c.forwarded);
        EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
        EXPECT_EQ(GetKeyState('W'), 0);
    }
}

TEST_F(ClientHandler, LoadingPostsToTheMainWindowAndTheTitleNamesTheWindow) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    ASSERT_TRUE(
        t::pumpUntil([&] { return mainWindow.count(CorvoHandler::kLoadingStateMessage, 0, 0) >= 1; }));
    wchar_t title[64] = {};
    ASSERT_TRUE(t::pumpUntil([&] {
        GetWindowTextW(browser->GetHost()->GetWindowHandle(), title, 64);
        return std::wstring(title) == L"Bridge test page";
    }));
    // A click into the page closes the main window's pop-ups.
    t::pressButton(browser, 50, 50, 1);
    EXPECT_TRUE(t::pumpUntil([&] { return home.popupHides.load() > 0; }));
}

// A page that cannot be loaded is in the program's log with its address and the error, and the view
// shows the error page.
TEST_F(ClientHandler, APageThatFailsToLoadIsLoggedWithItsAddressAndError) {
    std::string gone;
    {
        testsupport::LoopbackServer closed{&servePage};
        gone = closed.url("/gone.html?id=7");
    }
    auto control = openControl(gone);
    ASSERT_TRUE(t::pumpUntil([&] { return control->getBrowser() != nullptr; }));
    CefRefPtr<CefBrowser> browser = control->getBrowser();
    EXPECT_TRUE(t::pumpUntil([&] {
        return plat::debug::capturedContains("Page failed to load: " + gone +
                                             " (net::ERR_CONNECTION_REFUSED -102)");
    })) << ::testing::PrintToString(plat::debug::captured());
    EXPECT_TRUE(t::pumpUntil([&] {
        return script(browser,
                      "document.body ? document.body.innerText.indexOf('Failed to load URL') : -1") == "0";
    }));
}

TEST_F(ClientHandler, TheContextMenuOpensTheToolsAndDropsAreRefused) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    t::pressButton(browser, 100, 100, 3);
    ASSERT_TRUE(t::pumpUntil([&] { return t::chooseMenuItem(browser, CorvoHandler::kDevToolsCommand); },
                             std::chrono::seconds(10)));
    EXPECT_TRUE(t::pumpUntil([&] { return control->getClientHandler()->browserCount() == 2; }));
    t::dismissMenus();
    EXPECT_TRUE(t::dragEnter(browser, false, true));
    EXPECT_TRUE(t::dragEnter(browser, true, false));
}

class Downloads : public WebViewTest {
protected:
    void TearDown() override {
        plat::dialogs::setSaveChooser({});
        WebViewTest::TearDown();
    }
    testsupport::TempDir target;
    std::vector<std::wstring> proposed;
    void chooseInto(const std::string& name) {
        plat::dialogs::setSaveChooser([this, name](HWND, std::wstring& path) {
            proposed.push_back(path);
            path = (target / name).wstring();
            return true;
        });
    }
};

TEST_F(Downloads, TheSuggestedNameIsProposed) {
    chooseInto("saved.bin");
    auto control = openControl(service.url("/download.html"));
    CefRefPtr<CefBrowser> browser;
    ASSERT_TRUE(t::pumpUntil([&] {
        browser = control->getBrowser();
        return browser && !browser->IsLoading() && browser->HasDocument();
    }));
    script(browser, "document.getElementById('file').click(); 0");
    ASSERT_TRUE(
        t::pumpUntil([&] { return std::filesystem::exists(target / "saved.bin") && !proposed.empty(); }));
    EXPECT_EQ(std::filesystem::path(proposed[0]).filename().string(), "song list.bin");
    EXPECT_TRUE(t::pumpUntil([&] { return std::filesystem::file_size(target / "saved.bin") == 10; }));
}

TEST_F(Downloads, APopUpThatOnlyDownloadsClosesAfterwards) {
    chooseInto("popup.bin");
    auto control = openControl(service.url("/download.html"));
    CefRefPtr<CefBrowser> browser;
    ASSERT_TRUE(t::pumpUntil([&] {
        browser = control->getBrowser();
        return browser && !browser->IsLoading() && browser->HasDocument();
    }));
    script(browser, "document.getElementById('popup').click(); 0");
    ASSERT_TRUE(t::pumpUntil([&] { return control->getClientHandler()->browserCount() == 2; }));
    ASSERT_TRUE(t::pumpUntil([&] { return std::filesystem::exists(target / "popup.bin"); }));
    EXPECT_TRUE(t::pumpUntil([&] { return control->getClientHandler()->browserCount() == 1; }));
    EXPECT_TRUE(control->getClientHandler()->GetBrowser()->IsSame(browser));
}

}  // namespace
}  // namespace web_test
