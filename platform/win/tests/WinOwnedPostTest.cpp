// Posting with an owned payload: whatever happens to the message, each payload is freed exactly once,
// by the receiver when it is delivered and by the post otherwise.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "WinMessages.h"
#include "WinShellExecute.h"

namespace {

constexpr UINT kPayload = WM_USER + 40;

// Counts the payloads alive: a leak leaves it above 0. It is atomic because payloads may be freed
// on another thread than the one that made them.
std::atomic<int> g_live{0};
struct Counted {
    Counted() { ++g_live; }
    ~Counted() { --g_live; }
};

int g_received = 0;

// Takes over both parameters and deletes them, which is the receiver's half of the ownership rule.
// Deleting null does nothing, so a parameter of 0 needs no check.
LRESULT receiverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kPayload) {
        ++g_received;
        delete reinterpret_cast<Counted*>(wParam);
        delete reinterpret_cast<Counted*>(lParam);
        return 0;
    }
    // WM_NCCREATE needs a nonzero answer, or the window is not created.
    return message == WM_NCCREATE ? 1 : DefWindowProcW(window, message, wParam, lParam);
}

HWND makeReceiver() {
    WNDCLASSEXW cls;
    cls.lpfnWndProc = &receiverProc;
    cls.lpszClassName = L"OwnedPostReceiver";
    // The result is not read: the class may already exist from an earlier case, and the creation
    // below finds it by name.
    RegisterClassExW(&cls);
    return CreateWindowExW(0, L"OwnedPostReceiver", L"r", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
}

// The ways a message can end: dispatched, refused by the queue, accepted but left without its
// window, refused for lack of a window, or taken out by hand before dispatch.
enum class Fate { Delivered, PostFails, WindowDestroyedFirst, NullWindow, DrainedByPeek };

struct Case {
    Fate fate;
    const char* name;
    bool posted;        // what postOwned answers
    int receivedCalls;  // procedure calls with the message
};

// Lets gtest print the case by name in place of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class OwnedPost : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        g_received = 0;
        g_live = 0;
    }
    void TearDown() override { plat::messages::resetForTests(); }
};

// All fates share one path: post two payloads, apply what is special to the case, then pump. At
// the end no payload may be alive and none may be counted as pending, whichever side freed them.
TEST_P(OwnedPost, EveryPayloadIsFreedOnceWhateverHappensToTheMessage) {
    const Case& c = GetParam();
    HWND window = makeReceiver();
    ASSERT_NE(window, nullptr);
    // The failure is switched on for this one post only and off again right after it.
    if (c.fate == Fate::PostFails) plat::messages::failPosts(true);
    HWND target = c.fate == Fate::NullWindow ? nullptr : window;
    // Both payloads are handed over with the call, so the test holds no pointer to them
    // afterwards, even when the post is refused.
    const BOOL posted =
        plat::messages::postOwned(target, kPayload, std::make_unique<Counted>(), std::make_unique<Counted>());
    plat::messages::failPosts(false);
    EXPECT_EQ(posted != 0, c.posted);
    // The post was accepted, but its window is gone before the pump, so the payloads must be freed
    // without a call to the procedure.
    if (c.fate == Fate::WindowDestroyedFirst) DestroyWindow(window);
    if (c.fate == Fate::DrainedByPeek) {
        MSG msg{};
        // Removing the message by hand hands the payloads to the caller, who has to delete them as
        // the procedure would have done.
        ASSERT_TRUE(PeekMessageW(&msg, window, kPayload, kPayload, PM_REMOVE));
        EXPECT_EQ(plat::messages::pendingOwnedPayloads(), 0u) << "the drainer owns it now";
        delete reinterpret_cast<Counted*>(msg.wParam);
        delete reinterpret_cast<Counted*>(msg.lParam);
    }
    plat::messages::pumpPending();
    EXPECT_EQ(g_received, c.receivedCalls);
    EXPECT_EQ(g_live.load(), 0);
    EXPECT_EQ(plat::messages::pendingOwnedPayloads(), 0u);
    // The window is already gone in the case that destroys it first.
    if (IsWindow(window)) DestroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(Fates, OwnedPost,
                         ::testing::Values(Case{Fate::Delivered, "Delivered", true, 1},
                                           Case{Fate::PostFails, "PostFails", false, 0},
                                           Case{Fate::WindowDestroyedFirst, "WindowDestroyedFirst", true, 0},
                                           Case{Fate::NullWindow, "NullWindow", false, 0},
                                           Case{Fate::DrainedByPeek, "DrainedByPeek", true, 0}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The two threads take turns: the owner publishes its window, the main thread posts to it, and
// `posted` lets the owner end. The message is thus surely queued when the owner's queue goes away.
TEST(OwnedPostThreads, PayloadsQueuedForAThreadThatEndsAreFreedWithItsQueue) {
    g_live = 0;
    g_received = 0;
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> posted{false};
    std::thread owner([&] {
        window = makeReceiver();
        while (!posted) std::this_thread::yield();
        // Ends without pumping: the queued message is never dispatched.
    });
    while (window.load() == nullptr) std::this_thread::yield();
    ASSERT_TRUE(plat::messages::postOwned(window.load(), kPayload, std::make_unique<Counted>()));
    posted = true;
    owner.join();
    EXPECT_EQ(g_received, 0);
    // Read after the join, when the thread's queue has been torn down.
    EXPECT_EQ(g_live.load(), 0);
    EXPECT_EQ(plat::messages::pendingOwnedPayloads(), 0u);
}

struct ShellCase {
    const wchar_t* verb;
    const wchar_t* file;
    bool accepted;
    const char* name;
};

void PrintTo(const ShellCase& c, std::ostream* out) { *out << c.name; }

class ShellOpen : public ::testing::TestWithParam<ShellCase> {
protected:
    // With launching disabled, an accepted address opens no browser on the machine that runs the
    // tests. The reset gives the record an empty start, which the check for exactly one entry
    // relies on.
    void SetUp() override {
        plat::shell::resetForTests();
        plat::shell::setLaunchDisabled(true);
    }
    void TearDown() override { plat::shell::resetForTests(); }
};

TEST_P(ShellOpen, OnlyOpeningAWebAddressIsAccepted) {
    const ShellCase& c = GetParam();
    const auto answer =
        reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, c.verb, c.file, nullptr, nullptr, 1));
    // ShellExecuteW reports success as a value above 32 in the form of a handle, hence the cast to
    // an integer.
    EXPECT_EQ(answer > 32, c.accepted);
    const auto recorded = plat::shell::executions();
    // Refused calls are recorded as well, so there is one entry in every case.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].file, c.file);
    EXPECT_EQ(recorded[0].accepted, c.accepted);
    EXPECT_EQ(recorded[0].showCommand, 1);
}

// Acceptance needs both the verb "open" and an http or https address. The last row has a fitting
// address and fails by its verb alone.
INSTANTIATE_TEST_SUITE_P(Targets, ShellOpen,
                         ::testing::Values(ShellCase{L"open", L"https://legal.invalid/pages/x", true,
                                                     "Https"},
                                           ShellCase{L"open", L"http://legal.invalid/", true, "Http"},
                                           ShellCase{L"open", L"file:///etc/passwd", false, "FileScheme"},
                                           ShellCase{L"open", L"/usr/bin/xterm", false, "Program"},
                                           ShellCase{L"open", L"javascript:alert(1)", false, "Script"},
                                           ShellCase{L"edit", L"https://legal.invalid/", false, "OtherVerb"}),
                         [](const ::testing::TestParamInfo<ShellCase>& info) { return info.param.name; });

}  // namespace
