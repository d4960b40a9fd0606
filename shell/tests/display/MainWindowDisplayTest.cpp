// The real program on an X display: it maps one window "鸣鹊音乐", 944 x 672, centred on the screen, and
// what the screen shows of it matches the same window rendered offscreen; its first page comes from the
// browser engine it loads beside itself. The main window under XTest input: a click in the title bar's
// search box takes the typing there, and the search drop-down lists without taking the focus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "CVJson.h"
#include "CVThreadPool.h"
#include "CorvoHome.h"
#include "SearchAccountWindows.h"
#include "SearchData.h"
#include "SearchWindow.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TextUtils.h"
#include "UrlManager.h"
#include "WinFolders.h"
#include "gtk/GtkPresenter.h"
#include "testing/DuiTesting.h"

// X11 last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace t = dui::testing;

namespace {

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

struct Geometry {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};

// The mapped top-level windows titled "鸣鹊音乐", as the X server knows them.
std::vector<Geometry> programWindows() {
    std::vector<Geometry> found;
    std::istringstream tree(run("xwininfo -root -tree 2>/dev/null"));
    for (std::string line; std::getline(tree, line);) {
        if (line.find("\"鸣鹊音乐\"") == std::string::npos) continue;
        std::istringstream words(line);
        Geometry g;
        words >> g.id;
        const std::string info = run("xwininfo -id " + g.id + " 2>/dev/null");
        auto number = [&](const std::string& key) {
            const size_t at = info.find(key);
            return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
        };
        g.x = number("Absolute upper-left X:");
        g.y = number("Absolute upper-left Y:");
        g.width = number("Width:");
        g.height = number("Height:");
        g.viewable = info.find("IsViewable") != std::string::npos;
        if (g.viewable) found.push_back(g);
    }
    return found;
}

t::Image grab(const Geometry& g) {
    t::Image image;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), g.x, g.y, g.width, g.height);
    if (pixbuf == nullptr) return image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    const int n = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const guchar* q = p + y * stride + x * n;
            image.pixels.push_back(0xFF000000u | (q[0] << 16) | (q[1] << 8) | q[2]);
        }
    g_object_unref(pixbuf);
    return image;
}

}  // namespace

TEST(ProgramOnDisplay, OneCentredWindowThatLooksLikeItsOffscreenRender) {
    if (run("command -v xwininfo").empty()) GTEST_SKIP() << "xwininfo is not installed";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    testsupport::TempDir root;
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    const std::string program = corvo::testpaths::binaryDir().string() + "/bin/CorvoPC";
    // The program loads its browser engine at run time, whose libraries' thread-local storage this
    // compiler's LeakSanitizer cannot walk (it crashes at exit): the program's leak check leaves that
    // storage out and ignores what only it holds (runtime-loaded.lsan.supp), beside the usual list.
    const std::string suppressions = (root / "lsan.supp").string();
    {
        std::ofstream combined(suppressions);
        for (const char* part : {"/cmake/lsan.supp", "/shell/tests/display/runtime-loaded.lsan.supp"})
            combined << std::ifstream(corvo::testpaths::sourceDir().string() + part).rdbuf() << "\n";
    }
    const std::string leakOptions = "suppressions=" + suppressions + ":print_suppressions=0:use_tls=0";
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string home = root.path().string();
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("LSAN_OPTIONS", leakOptions.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::vector<Geometry> windows;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((windows = programWindows()).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // another process: nothing to pump
    ASSERT_EQ(windows.size(), 1u);
    const Geometry g = windows[0];
    EXPECT_EQ(g.width, 944);
    EXPECT_EQ(g.height, 672);
    GdkScreen* screen = gdk_screen_get_default();
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_screen_get_display(screen)), &area);
    EXPECT_EQ(g.x, area.x + (area.width - 944) / 2);
    EXPECT_EQ(g.y, area.y + (area.height - 672) / 2);

    // The title bar's accent shows once the window has painted.
    t::Image shown;
    auto painted = [&] { return shown.width == 944 && shown.rgb(600, 10) == 0xFF410Fu; };
    while (!painted() && std::chrono::steady_clock::now() < until) {
        shown = grab(g);
        if (!painted()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(painted()) << std::hex << (shown.width == 944 ? shown.rgb(600, 10) : 0);
    EXPECT_NE(run("xprop -id " + g.id + " _NET_WM_ICON").find("Icon (32 x 32)"), std::string::npos)
        << "a 32 x 32 window icon";
    // The first page is shown by the browser engine the program loads from beside itself.
    auto engineLoaded = [&] {
        std::ifstream maps("/proc/" + std::to_string(child) + "/maps");
        std::stringstream mapped;
        mapped << maps.rdbuf();
        return mapped.str().find("/libcorvo_browser.so") != std::string::npos;
    };
    while (!engineLoaded() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(engineLoaded());
    // Compared once the engine has its page: the window as it stays, not only its first paint.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shown = grab(g);
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The same window rendered offscreen in this process.
    plat::folders::setOverride(CSIDL_APPDATA, (root / "offscreen").wstring());
    DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    // The program's page addresses, so the side menu selects its first page as the program's does.
    UrlManager::GetInstance()->load(corvo::testpaths::binaryPathW(CORVO_RES_REL "/config/url.json"));
    UrlManager::GetInstance()->setCurrentHost("product");
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    CorvoHome::resetForTests();
    CorvoHome* home = CorvoHome::instance();
    home->Create(nullptr, L"鸣鹊音乐", 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                 CW_USEDEFAULT);
    home->CenterWindow();
    home->ShowWindow(true, true);
    t::pump();
    t::Image offscreen = t::render(home->GetHWND());
    // What follows the program's own state is left out: the play bar (its song, volume and buttons come
    // from the player the program runs and this process does not), the back and forward arrows (the
    // first page's history) and the page area, which the program's browser engine fills once it has
    // loaded the first page (or the engine's own error text where there is no network); this process
    // runs no engine.
    auto blank = [](t::Image& image) {
        for (const RECT& r : {RECT{0, 600, 944, 672}, RECT{160, 20, 230, 56}, RECT{176, 80, 944, 600}})
            for (int y = r.top; y < std::min<int>(r.bottom, image.height); ++y)
                for (int x = r.left; x < std::min<int>(r.right, image.width); ++x)
                    image.pixels[static_cast<size_t>(y) * image.width + x] = 0;
    };
    blank(shown);
    blank(offscreen);
    const int differing = t::compareImages(shown, offscreen, 48, ::testing::TempDir() + "main-window");
    EXPECT_LT(differing, 944 * 672 / 200) << "more than half a percent of the pixels differ";
    CorvoHome::resetForTests();
    t::pump();
    UrlManager::GetInstance()->clear();
    plat::folders::reset();
}

namespace {

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// The search drop-down and its model as the program has them; the service's answers come from here,
// with suggestions made of the typed text.
class LocalSearch : public SearchAccountWindows {
public:
    LocalSearch() : SearchAccountWindows(nullptr) {}
    void requestHotWords() override {}
    void requestSuggestions(const std::string& text) override {
        asked.push_back(text);
        SearchData& model = SearchData::sharedInstance();
        const std::string json = R"({"objectList":[{"musicType":"search","tip":")" + text +
                                 R"( live"},{"musicType":"song","tip":")" + text + R"( song","id":"1001"}]})";
        if (model.parseSuggestions(parseJson(json)))
            ::PostMessageW(model.window(), SearchData::kMsgSuggestions, 0, 0);
    }
    void addHistory(const std::wstring& keyword) override {
        searched.push_back(keyword);
        SearchAccountWindows::addHistory(keyword);
    }
    std::vector<std::string> asked;
    std::vector<std::wstring> searched;
};

}  // namespace

TEST(MainWindowOnDisplay, AClickInTheSearchBoxTakesTheTypingAndTheDropDownListsBelowAndEnterSearches) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    testsupport::TempDir root;
    plat::folders::setOverride(CSIDL_APPDATA, (root / "data").wstring());
    DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    UrlManager::GetInstance()->load(corvo::testpaths::binaryPathW(CORVO_RES_REL "/config/url.json"));
    UrlManager::GetInstance()->setCurrentHost("product");
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    t::reset();
    CorvoHome::resetForTests();
    SearchData::sharedInstance().resetForTests();
    SearchData::sharedInstance().parseHotWords(
        parseJson(R"({"hotWords":[{"word":"rain"},{"word":"夜曲"}]})"));
    LocalSearch search;
    setAccountWindows(&search);
    CorvoHome* home = CorvoHome::instance();
    home->Create(nullptr, L"鸣鹊音乐", 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                 CW_USEDEFAULT);
    home->CenterWindow();
    home->ShowWindow(true, true);
    const HWND window = home->GetHWND();
    ASSERT_TRUE(dui::gtk::presenterInstalled());
    ASSERT_TRUE(t::pumpUntil(
        [&] {
            GtkWidget* top = dui::gtk::toplevelOf(window);
            return top != nullptr && gtk_widget_get_mapped(top) && ::GetForegroundWindow() == window;
        },
        std::chrono::seconds(10)));
    t::render(window);
    auto* box = static_cast<DuiLib::CEditUI*>(home->GetPaintManager().FindControl(L"search"));
    ASSERT_NE(box, nullptr);

    // The user clicks into the box: it has the focus, and the drop-down lists the hot words under it.
    POINT at = t::centerOf(box);
    ::ClientToScreen(window, &at);
    XTestFakeMotionEvent(xdisplay(), -1, at.x, at.y, CurrentTime);
    XTestFakeButtonEvent(xdisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(xdisplay(), 1, False, CurrentTime);
    XFlush(xdisplay());
    ASSERT_TRUE(t::pumpUntil([&] { return box->IsFocused() && search.isSearchWindowVisible(); }))
        << "focused: " << box->IsFocused();
    SearchWindow* dropDown = search.searchWindow();
    ASSERT_NE(dropDown, nullptr);
    EXPECT_EQ(dropDown->rowCount(), 3) << "热门搜索 and its two words";
    RECT placed{}, strip = home->GetPaintManager().FindControl(L"search_horizon")->GetPos();
    ::GetWindowRect(dropDown->GetHWND(), &placed);
    POINT corner{strip.left, strip.bottom};
    ::ClientToScreen(window, &corner);
    EXPECT_EQ(placed.top, corner.y + 10) << "under the box, not over it";

    // Typed letters go into the box, not into the drop-down, which then lists the suggestions.
    for (const char* key : {"r", "a", "i", "n"}) {
        const KeyCode code = XKeysymToKeycode(xdisplay(), XStringToKeysym(key));
        XTestFakeKeyEvent(xdisplay(), code, True, CurrentTime);
        XTestFakeKeyEvent(xdisplay(), code, False, CurrentTime);
    }
    XFlush(xdisplay());
    EXPECT_TRUE(t::pumpUntil([&] { return std::wstring(box->GetText().GetData()) == L"rain"; }))
        << "the box holds: " << wstringToUtf8(box->GetText().GetData());
    EXPECT_TRUE(box->IsFocused());
    EXPECT_EQ(::GetForegroundWindow(), window) << "the drop-down never took the focus";
    EXPECT_TRUE(t::pumpUntil([&] { return dropDown->rowCount() == 5 && search.isSearchWindowVisible(); }))
        << "rows: " << dropDown->rowCount();
    EXPECT_EQ(search.asked.back(), "rain");

    // Backspace takes the last letter back; Enter searches for what the box holds.
    for (const char* key : {"BackSpace", "Return"}) {
        const KeyCode code = XKeysymToKeycode(xdisplay(), XStringToKeysym(key));
        XTestFakeKeyEvent(xdisplay(), code, True, CurrentTime);
        XTestFakeKeyEvent(xdisplay(), code, False, CurrentTime);
    }
    XFlush(xdisplay());
    EXPECT_TRUE(t::pumpUntil([&] { return !search.searched.empty(); })) << "Enter searched";
    EXPECT_EQ(search.searched, std::vector<std::wstring>{L"rai"});
    EXPECT_EQ(search.keyword(), L"rai");

    CorvoHome::resetForTests();
    search.closeSearchWindow();
    t::pump();
    setAccountWindows(nullptr);
    SearchData::sharedInstance().resetForTests();
    UrlManager::GetInstance()->clear();
    plat::folders::reset();
}
