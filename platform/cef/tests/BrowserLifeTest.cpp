// A browser's start and life: what CefInitialize answered, OnAfterCreated after CreateBrowser returned,
// the view in its window (child rectangle, moves, re-parenting), closing with and without force, pop-ups,
// the inspector, and TID_UI in order with the main thread's other posts.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "BrowserFixture.h"
#include "CefTask.h"
#include "WinMessages.h"
#include "WinThreads.h"

using namespace cef_test;
namespace t = cef::testing;

namespace {

TEST(BrowserStart, InitialisesOnceWithItsSettingsAndOneCommandLineCall) {
    const StartRecord& r = startRecord();
    EXPECT_TRUE(r.foreignSizeRefused);
    EXPECT_TRUE(r.initialised);
    EXPECT_TRUE(r.secondRefused);
    EXPECT_EQ(r.commandLineCalls, 1);
    EXPECT_TRUE(t::hardwareAccelerationOff());
    EXPECT_TRUE(r.webKitSchemeRefused);
    EXPECT_TRUE(r.ownSchemeTwiceRefused);
}

class BrowserLife : public BrowserTest {};

TEST_F(BrowserLife, OnAfterCreatedFollowsCreateBrowserAndThePageRunsWithTheSettings) {
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    ASSERT_EQ(client->createdAfterReturn.size(), 1u);
    EXPECT_TRUE(client->createdAfterReturn[0]);
    EXPECT_FALSE(browser->IsPopup());
    EXPECT_TRUE(browser->HasDocument());
    EXPECT_EQ(script(browser, "navigator.userAgent"), "\"ZenApp(CV-PC/7.2.6)\"");
    // WebKit keeps its data and cache below the settings' cache folder.
    EXPECT_TRUE(std::filesystem::is_directory(startRecord().cachePath + "/data"));
    EXPECT_TRUE(std::filesystem::is_directory(startRecord().cachePath + "/cache"));
}

class HostWindow {
public:
    HostWindow() {
        WNDCLASSEXW c{};
        c.lpfnWndProc = DefWindowProcW;
        c.lpszClassName = L"BrowserTestHost";
        RegisterClassExW(&c);
        window = CreateWindowExW(0, L"BrowserTestHost", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50,
                                 900, 700, nullptr, nullptr, nullptr, nullptr);
    }
    ~HostWindow() {
        if (IsWindow(window)) DestroyWindow(window);
    }
    HWND window = nullptr;
};

TEST_F(BrowserLife, AChildViewFillsItsRectangleFollowsMovesAndSurvivesLosingItsParent) {
    HostWindow host;
    ASSERT_TRUE(host.window);
    CefRefPtr<CefBrowser> browser = open("index.html", host.window, RECT{10, 20, 510, 420});
    ASSERT_TRUE(browser);
    HWND view = browser->GetHost()->GetWindowHandle();
    EXPECT_EQ(GetParent(view), host.window);
    RECT r;
    GetClientRect(view, &r);
    EXPECT_EQ(r.right, 500);
    EXPECT_EQ(r.bottom, 400);
    auto* widget = static_cast<GtkWidget*>(t::viewWidget(browser));
    ASSERT_TRUE(t::pumpUntil([&] { return gtk_widget_get_allocated_width(widget) == 500; }));
    MoveWindow(view, 0, 0, 300, 200, TRUE);
    ASSERT_TRUE(t::pumpUntil([&] {
        return gtk_widget_get_allocated_width(widget) == 300 &&
               gtk_widget_get_allocated_height(widget) == 200;
    }));
    SetWindowTextW(view, L"titled");
    wchar_t title[32] = {};
    GetWindowTextW(view, title, 32);
    EXPECT_STREQ(title, L"titled");
    // Leaving the page area keeps the view and its page.
    SetParent(view, nullptr);
    EXPECT_TRUE(IsWindow(view));
    EXPECT_TRUE(client->closed.empty());
    EXPECT_EQ(script(browser, "document.title"), "\"index\"");
}

TEST_F(BrowserLife, ClosingAsksDoCloseThenOnBeforeCloseComesLater) {
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "not forced");
        client->closed.clear();
        client->doCloses = 0;
        CefRefPtr<CefBrowser> browser = open("index.html");
        ASSERT_TRUE(browser);
        HWND window = browser->GetHost()->GetWindowHandle();
        browser->GetHost()->CloseBrowser(force);
        // Posted: not yet, whatever the force.
        EXPECT_TRUE(client->closed.empty());
        ASSERT_TRUE(t::waitForClosed(client, 1));
        EXPECT_TRUE(client->closed[0]->IsSame(browser));
        EXPECT_EQ(client->doCloses, 1);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(browser->GetHost()->GetWindowHandle(), nullptr);
    }
}

struct UnloadCase {
    const char* name;
    bool force;
    // The user's answer to the page's question, when it is asked.
    bool leave;
    bool closes;
};

void PrintTo(const UnloadCase& c, std::ostream* os) { *os << c.name; }

class ClosingAPageThatAsksToStay : public BrowserTest, public ::testing::WithParamInterface<UnloadCase> {};

TEST_P(ClosingAPageThatAsksToStay, AsksItsBeforeUnloadUnlessForced) {
    const UnloadCase& c = GetParam();
    struct Asked {
        int count = 0;
        bool leave = false;
    };
    // WebKit closes a page whose web process does not answer the close within a few tens of milliseconds,
    // without asking it: on a busy machine the case is tried again with a new page.
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        SCOPED_TRACE(attempt);
        CefRefPtr<CefBrowser> browser = open("unload.html");
        ASSERT_TRUE(browser);
        // The page asks only once the user has touched it.
        t::pressButton(browser, 100, 100, 1);
        ASSERT_TRUE(t::pumpUntil([&] { return script(browser, "window.touched") == "true"; }));
        Asked asked;
        asked.leave = c.leave;
        // Held by the test so its handler can be taken off whether the view went or not.
        auto* view = WEBKIT_WEB_VIEW(g_object_ref(t::viewWidget(browser)));
        const gulong id = g_signal_connect(
            view, "script-dialog",
            G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) -> gboolean {
                auto* a = static_cast<Asked*>(data);
                if (webkit_script_dialog_get_dialog_type(dialog) !=
                    WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
                    return FALSE;
                ++a->count;
                webkit_script_dialog_confirm_set_confirmed(dialog, a->leave);
                return TRUE;
            }),
            &asked);
        auto release = [&] {
            // A view that went was disposed, and its handlers with it.
            if (g_signal_handler_is_connected(view, id)) g_signal_handler_disconnect(view, id);
            g_object_unref(view);
        };
        HWND window = browser->GetHost()->GetWindowHandle();
        const size_t closedBefore = client->closed.size();
        const int doClosesBefore = client->doCloses;
        browser->GetHost()->CloseBrowser(c.force);
        if (!c.force) {
            ASSERT_TRUE(
                t::pumpUntil([&] { return asked.count > 0 || client->closed.size() > closedBefore; }));
            if (asked.count == 0 && attempt < kAttempts) {
                release();
                continue;
            }
        }
        if (c.closes) {
            ASSERT_TRUE(t::waitForClosed(client, closedBefore + 1));
            EXPECT_FALSE(IsWindow(window));
        } else {
            ASSERT_TRUE(t::pumpUntil([&] { return asked.count > 0; }));
            // The page answered before this script's answer comes back; OnBeforeClose would be posted by
            // then.
            EXPECT_EQ(script(browser, "document.title"), "\"unload\"");
            plat::messages::pumpPending();
            EXPECT_EQ(client->closed.size(), closedBefore);
            EXPECT_TRUE(IsWindow(window));
            EXPECT_EQ(client->doCloses, doClosesBefore);
        }
        release();
        EXPECT_EQ(asked.count, c.force ? 0 : 1);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosingAPageThatAsksToStay,
                         ::testing::Values(UnloadCase{"forced", true, false, true},
                                           UnloadCase{"user_stays", false, false, false},
                                           UnloadCase{"user_leaves", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserLife, APageOpensAPopUpWithTheSameClient) {
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    script(browser, "window.open('two.html', 'second'); 0");
    ASSERT_TRUE(t::pumpUntil([&] { return client->created.size() == 2; }));
    CefRefPtr<CefBrowser> popup = client->created[1];
    EXPECT_TRUE(popup->IsPopup());
    ASSERT_TRUE(t::pumpUntil([&] { return popup->HasDocument() && !popup->IsLoading(); }));
    EXPECT_EQ(script(popup, "document.title"), "\"two\"");
    EXPECT_EQ(client->popupUrls, std::vector<std::string>{pageUrl("two.html")});
    // Refused pop-ups open nothing.
    client->popupsRefused = true;
    script(browser, "window.open('two.html'); 0");
    ASSERT_TRUE(t::pumpUntil([&] { return client->popupUrls.size() == 2; }));
    t::pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(client->created.size(), 2u);
}

TEST_F(BrowserLife, DevToolsOpensOnceAsAPopUpAndCloses) {
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    CefWindowInfo info;
    info.SetAsPopup(browser->GetHost()->GetWindowHandle(), "DevTools");
    browser->GetHost()->ShowDevTools(info, client.get(), CefBrowserSettings(), CefPoint(0, 0));
    ASSERT_TRUE(t::pumpUntil([&] { return client->created.size() == 2; }));
    CefRefPtr<CefBrowser> tools = client->created[1];
    EXPECT_TRUE(tools->IsPopup());
    wchar_t title[32] = {};
    GetWindowTextW(tools->GetHost()->GetWindowHandle(), title, 32);
    EXPECT_STREQ(title, L"DevTools");
    // Again: the open one shows, no second window.
    browser->GetHost()->ShowDevTools(info, client.get(), CefBrowserSettings(), CefPoint(0, 0));
    t::pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(client->created.size(), 2u);
    browser->GetHost()->CloseDevTools();
    ASSERT_TRUE(t::waitForClosed(client, 1));
    EXPECT_TRUE(client->closed[0]->IsSame(tools));
}

TEST_F(BrowserLife, ClicksAndFocusIntoThePageAskForTheFocusHandler) {
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    const int queries = client->focusQueries, got = client->gotFocus;
    t::pressButton(browser, 100, 100, 1);
    const int afterFirst = client->focusQueries, gotAfterFirst = client->gotFocus;
    // The first click also brings the keyboard focus into the view: asked once more, and told.
    EXPECT_EQ(afterFirst, queries + 2);
    EXPECT_EQ(gotAfterFirst, got + 1);
    t::pressButton(browser, 120, 100, 1);
    // Every press asks, also when the focus is there already.
    EXPECT_EQ(client->focusQueries, afterFirst + 1);
    EXPECT_EQ(client->gotFocus, gotAfterFirst);
}

TEST_F(BrowserLife, UiTasksRunOnTheMainThreadInOrderFromEveryThread) {
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    std::vector<int> order;
    std::mutex mutex;
    std::atomic<int> wrongThread{0};
    auto task = [&](int n) {
        return CefCreateClosureTask([&, n] {
            if (!CefCurrentlyOn(TID_UI)) ++wrongThread;
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(n);
        });
    };
    // From IO: one task posts several, which keep their order.
    CefPostTask(TID_IO, CefCreateClosureTask([&] {
                    for (int i = 0; i < 20; ++i) CefPostTask(TID_UI, task(i));
                }));
    // From a worker thread.
    std::thread worker([&] {
        for (int i = 100; i < 120; ++i) CefPostTask(TID_UI, task(i));
    });
    worker.join();
    ASSERT_TRUE(t::pumpUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size() == 40;
    }));
    EXPECT_EQ(wrongThread.load(), 0);
    std::vector<int> io, work;
    for (int n : order) (n < 100 ? io : work).push_back(n);
    EXPECT_TRUE(std::is_sorted(io.begin(), io.end()));
    EXPECT_TRUE(std::is_sorted(work.begin(), work.end()));
    // In order with the main thread's own posts too.
    std::vector<std::string> mixed;
    static std::vector<std::string>* sink = nullptr;
    sink = &mixed;
    WNDCLASSEXW c{};
    c.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER + 7) sink->push_back("message");
        return DefWindowProcW(w, m, wp, lp);
    };
    c.lpszClassName = L"BrowserTestOrder";
    RegisterClassExW(&c);
    HWND w =
        CreateWindowExW(0, L"BrowserTestOrder", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    CefPostTask(TID_UI, CefCreateClosureTask([&] { mixed.push_back("task 1"); }));
    PostMessageW(w, WM_USER + 7, 0, 0);
    CefPostTask(TID_UI, CefCreateClosureTask([&] { mixed.push_back("task 2"); }));
    ASSERT_TRUE(t::pumpUntil([&] { return mixed.size() == 3; }));
    EXPECT_EQ(mixed, (std::vector<std::string>{"task 1", "message", "task 2"}));
    DestroyWindow(w);
}

}  // namespace
