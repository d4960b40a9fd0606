// The page stack with recording pages: back and forward inside a page first, then between pages; what
// back and forward answer for none, one and more pages; pushes that cut the pages after the current one,
// push the current page again or a page twice; the delegates' actions; the one-pixel-narrower moves.
#include <gtest/gtest.h>

#include "IniStore.h"
#include "WinDebug.h"
#include "WinGdi.h"
#include "WinMessages.h"
#include "WinWindows.h"
#include "views/CVNavigationController.h"

namespace {

// Drives a CVNavigationController with pages that write each call into one shared log, so a test
// can compare the exact calls and their order. The fixture puts the controller in a real host
// window and registers a delegate that keeps each page and action it is told. Tests steer the
// controller through the pages' back and forward flags, then look at the log, the stack and the
// delegate. Many clear the log or the delegate's list after their setup pushes, so that only the
// step under test is compared.
class RecordingPage : public CVViewController {
public:
    explicit RecordingPage(std::string name, std::vector<std::string>& log)
        : name_(std::move(name)), log_(log) {}
    void create(HWND, int left, int top, int right, int bottom) override {
        log_.push_back(name_ + " create " + rect(left, top, right, bottom));
    }
    void show() override { log_.push_back(name_ + " show"); }
    void hide() override { log_.push_back(name_ + " hide"); }
    void move(int left, int top, int right, int bottom) override {
        log_.push_back(name_ + " move " + rect(left, top, right, bottom));
    }
    // Goes by a flag the test sets; goBack and goForward only log and leave the flags alone, so a
    // test must clear a flag itself before the controller can move on to another page.
    bool canGoBack() override { return back; }
    bool canGoForward() override { return forward; }
    void goBack() override { log_.push_back(name_ + " back"); }
    void goForward() override { log_.push_back(name_ + " forward"); }

    bool back = false;
    bool forward = false;

private:
    static std::string rect(int l, int t, int r, int b) {
        return std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
               std::to_string(b);
    }
    std::string name_;
    std::vector<std::string>& log_;
};

class Recorder : public CVNavigationControllerDelegate {
public:
    // A push is told with an empty action, a step between pages with "go_back" or "go_forward",
    // and a move inside a page not at all.
    void onNavigationChanged(CVViewController* page, std::string action) override {
        told.emplace_back(page, action);
    }
    std::vector<std::pair<CVViewController*, std::string>> told;
};

class WindowHost : public DuiLib::CWindowWnd {
public:
    const wchar_t* GetWindowClassName() const override { return L"NavTestHost"; }
};

class NavigationStack : public ::testing::Test {
protected:
    void SetUp() override {
        // The host must exist before nav.create takes its handle; a failed ASSERT here also keeps
        // the test body from running.
        ASSERT_TRUE(host.Create(nullptr, L"host", WS_OVERLAPPEDWINDOW, 0, 0, 0, 800, 600));
        // The corners 10,20 and 410,320 give a 400 by 300 area, which is why pages are expected at
        // 0,0,400,300.
        nav.create(host.GetHWND(), 10, 20, 410, 320);
        nav.addDelegate(&delegate);
        // Added twice on purpose: tests that count one notification for each step show that the
        // second add brings no second call.
        nav.addDelegate(&delegate);
    }
    void TearDown() override {
        // TearDown runs before the members are destroyed, so whatever the window's end sets off
        // still finds the controller, delegate and pages alive.
        if (host.GetHWND()) DestroyWindow(host.GetHWND());
    }
    std::vector<CVViewController*> stack() const { return nav.pages(); }

    WindowHost host;
    CVNavigationController nav;
    Recorder delegate;
    // Declared before the pages, which hold a reference to it, so it is built first and destroyed
    // last.
    std::vector<std::string> log;
    RecordingPage a{"A", log}, b{"B", log}, c{"C", log}, d{"D", log};
};

TEST_F(NavigationStack, BackAndForwardAnswersForNoneOneAndMorePages) {
    EXPECT_FALSE(nav.canGoBack());
    EXPECT_FALSE(nav.canGoForward());
    // With no pages this must simply return.
    nav.goBack();
    nav.pushViewController(&a);
    EXPECT_FALSE(nav.canGoBack());
    a.back = true;
    a.forward = true;
    EXPECT_TRUE(nav.canGoBack());  // one page: its own history
    EXPECT_TRUE(nav.canGoForward());
    nav.pushViewController(&b);
    nav.goBack();  // B has no history: the stack steps back
    ASSERT_EQ(nav.currentViewController(), &a);
    EXPECT_FALSE(nav.canGoBack());  // two pages, the first current: A's history is not asked
    EXPECT_TRUE(nav.canGoForward());
    // Otherwise A would take the forward move inside itself and B would not become current.
    a.forward = false;
    nav.goForward();
    ASSERT_EQ(nav.currentViewController(), &b);
    EXPECT_FALSE(nav.canGoForward());
    b.forward = true;
    EXPECT_TRUE(nav.canGoForward());  // the last page: its own answer
}

TEST_F(NavigationStack, MovesGoInsideThePageFirst) {
    nav.pushViewController(&a);
    nav.pushViewController(&b);
    delegate.told.clear();
    log.clear();
    b.back = true;
    nav.goBack();
    // While B can go back itself, the stack does not move: A is not shown and the delegate hears
    // nothing.
    EXPECT_EQ(log, std::vector<std::string>{"B back"});
    EXPECT_TRUE(delegate.told.empty());
    b.back = false;
    nav.goBack();
    EXPECT_EQ(log, (std::vector<std::string>{"B back", "B hide", "A show"}));
    ASSERT_EQ(delegate.told.size(), 1u);
    EXPECT_EQ(delegate.told[0], std::make_pair(static_cast<CVViewController*>(&a), std::string("go_back")));
    nav.goBack();  // nowhere to go
    a.forward = true;
    // A's own history comes before B, the next page in the stack. The final count of 2 shows that
    // neither this move nor the goBack with nowhere to go was told.
    nav.goForward();
    EXPECT_EQ(log.back(), "A forward");
    a.forward = false;
    nav.goForward();
    EXPECT_EQ(delegate.told.back(),
              std::make_pair(static_cast<CVViewController*>(&b), std::string("go_forward")));
    EXPECT_EQ(delegate.told.size(), 2u);
}

TEST_F(NavigationStack, PushCutsThePagesAfterTheCurrentOne) {
    nav.pushViewController(&a);
    nav.pushViewController(&b);
    nav.pushViewController(&c);
    // Leaves B current at index 1 with C still stacked at index 2. The push of D cuts C and puts D
    // at index 2, so the size stays 3.
    nav.goBack();
    log.clear();
    nav.pushViewController(&d);
    EXPECT_EQ(stack(), (std::vector<CVViewController*>{&a, &b, &d}));
    EXPECT_EQ(nav.currentIndex(), 2);
    // C is hidden as well as B, although B was the current page; the new page is then created,
    // moved and shown in that order.
    EXPECT_EQ(log, (std::vector<std::string>{"B hide", "C hide", "D create 0,0,400,300", "D move 0,0,400,300",
                                             "D show"}));
    EXPECT_EQ(delegate.told.back(), std::make_pair(static_cast<CVViewController*>(&d), std::string()));
}

TEST_F(NavigationStack, PushingTheCurrentPageShowsItAgainAndAPageMayStandTwice) {
    nav.pushViewController(&a);
    nav.pushViewController(&b);
    log.clear();
    delegate.told.clear();
    // The stack does not grow and B is not hidden, but B is created, moved and shown again, so a
    // page's create has to bear repeated calls.
    nav.pushViewController(&b);
    EXPECT_EQ(stack().size(), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"B create 0,0,400,300", "B move 0,0,400,300", "B show"}));
    ASSERT_EQ(delegate.told.size(), 1u);
    EXPECT_EQ(delegate.told[0].second, "");
    // A already stands at index 0, below the current page, so it is added at the end and the same
    // pointer appears twice.
    nav.pushViewController(&a);
    EXPECT_EQ(stack(), (std::vector<CVViewController*>{&a, &b, &a}));
}

TEST_F(NavigationStack, MovesAreOnePixelNarrowerForPagesNotForTheStacksWindow) {
    RECT rect{};
    GetWindowRect(nav.getView()->GetHWND(), &rect);
    EXPECT_EQ(rect.right - rect.left, 400);
    EXPECT_EQ(rect.bottom - rect.top, 300);
    nav.pushViewController(&a);
    log.clear();
    // A width of 500 becomes 499 for both the stack's window and the page, while the height stays
    // 200. The size given to create was not narrowed: 410 - 10 stayed 400.
    nav.move(0, 0, 500, 200);
    GetWindowRect(nav.getView()->GetHWND(), &rect);
    EXPECT_EQ(rect.right - rect.left, 499);
    EXPECT_EQ(rect.bottom - rect.top, 200);
    EXPECT_EQ(log, std::vector<std::string>{"A move 0,0,499,200"});
}

TEST_F(NavigationStack, TheStacksWindowHasAWhiteBackgroundWhileItExists) {
    void* brush = plat::messages::classBackground(nav.getView()->GetHWND());
    ASSERT_NE(brush, nullptr);
    // The void pointer goes back to GdiObject first and only then down to BrushObject; a direct
    // cast would be right only if both shared one address.
    EXPECT_EQ(static_cast<BrushObject*>(static_cast<GdiObject*>(brush))->color, 0xFFFFFFu);
    EXPECT_EQ(plat::messages::className(nav.getView()->GetHWND()), L"CVView");
}

// With "debugLogState" 1 in the user store every push logs the rectangle it gives the page; any other
// value, or none, logs nothing.
TEST_F(NavigationStack, ThePushLineIsLoggedOnlyWhenTheStoreAsksForIt) {
    const struct {
        const char* value;
        std::vector<std::string> lines;
    } cases[] = {
        {"1",
         {"CVNavigationController::pushViewController:onForeground:0,0,400,300",
          "CVNavigationController::pushViewController:0,0,400,300"}},
        {"0", {}},
        {"", {}},
        {"yes", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // A fresh controller for each case starts with an empty stack, so the first two pushes
        // always add new pages.
        CVNavigationController stack;
        stack.create(host.GetHWND(), 10, 20, 410, 320);
        // Set after create, so the value has to be looked up later than the controller's creation.
        IniStore::setInfoString("debugLogState", c.value);
        plat::debug::startCapture();
        stack.pushViewController(&a);
        stack.pushViewController(&b);
        stack.goBack();
        stack.pushViewController(&a);  // the current page again
        std::vector<std::string> lines;
        for (const std::string& line : plat::debug::captured())
            if (line.rfind("CVNavigationController::pushViewController:", 0) == 0)
                lines.push_back(line.substr(0, line.find_last_not_of("\r\n") + 1));
        plat::debug::stopCapture();
        // The store is reached through static calls and outlives the case, so a value of 1 left
        // here would carry over into later tests.
        IniStore::setInfoString("debugLogState", "");
        std::vector<std::string> expected;
        // Pushing A and B as new pages gives the first line twice; after goBack A is current, and
        // pushing it again gives the second. The check for an empty list keeps the indexing in
        // range.
        if (!c.lines.empty()) expected = {c.lines[0], c.lines[0], c.lines[1]};
        EXPECT_EQ(lines, expected);
    }
}

}  // namespace
