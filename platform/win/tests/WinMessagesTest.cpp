// Message queues and windows: posting order across threads, sent messages, nested loops, timers.
#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "WinMessages.h"

using namespace std::chrono_literals;

namespace {

// All the test's messages lie above WM_USER, where testProc records what it does not handle
// itself. kRecord has no case of its own and relies on that. Tests that need more numbers start at
// WM_USER + 100, clear of these.
constexpr UINT kRecord = WM_USER + 1;
constexpr UINT kAnswer = WM_USER + 2;
constexpr UINT kNested = WM_USER + 3;
constexpr UINT kQuit = WM_USER + 4;
constexpr UINT kRepost = WM_USER + 5;

// What the test window saw, in order; touched only by the window's own thread except `answers`.
struct Seen {
    // Each message with its lParam, except that kNested stores 0 on entry and 1 on exit, and kQuit
    // stores 0.
    std::vector<std::pair<UINT, LPARAM>> messages;
    std::vector<std::thread::id> threads;
    std::vector<int> created;
    // Kept only to compare the address. It points to a local of SetUp, so it must not be followed
    // later.
    void* createParam = nullptr;
};
// A window procedure is a plain function and can't reach the fixture, so it writes through this
// pointer. It must be set before a window of the test class is created and stay set until the last
// one is destroyed.
Seen* g_seen = nullptr;

LRESULT testProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // A nonzero answer here lets the creation go on; zero would make CreateWindowExW fail.
        case WM_NCCREATE:
            return 1;
        case WM_CREATE:
            g_seen->created.push_back(WM_CREATE);
            g_seen->createParam = reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams;
            return 0;
        case WM_DESTROY:
        case WM_NCDESTROY:
            g_seen->created.push_back(static_cast<int>(message));
            return 0;
        // Recorded by thread only, so sent messages don't disturb the tests that count `messages`.
        case kAnswer:
            g_seen->threads.push_back(std::this_thread::get_id());
            return static_cast<LRESULT>(wParam * 2);
        // Runs a whole loop inside the dispatch of one message, as a modal dialog does. The exit
        // entry is pushed only after the inner loop has taken a quit, so its place in the list
        // shows when that loop ended.
        case kNested:
            g_seen->messages.emplace_back(message, 0);
            plat::messages::runMessageLoop();
            g_seen->messages.emplace_back(message, 1);
            return 0;
        case kQuit:
            g_seen->messages.emplace_back(message, 0);
            PostQuitMessage(0);
            return 0;
        // Queues a new message while this one is being dispatched; lParam + 1 tells the follow-up
        // from its cause.
        case kRepost:
            g_seen->messages.emplace_back(message, lParam);
            PostMessageW(window, kRecord, 0, lParam + 1);
            return 0;
        default:
            // System messages such as WM_TIMER lie below WM_USER and are left out, which keeps the
            // exact counts in the tests valid.
            if (message >= WM_USER) g_seen->messages.emplace_back(message, lParam);
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Serves only as a second procedure address, to collide with testProc over a class name.
LRESULT otherProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

// Called for each test although the class may exist by then: registering the same name with the
// same procedure answers the existing class.
ATOM registerTestClass() {
    WNDCLASSEXW cls{};
    cls.lpfnWndProc = &testProc;
    cls.lpszClassName = L"WinMessagesTest";
    return RegisterClassExW(&cls);
}

// Every loop function keeps its contract whether the thread's queue waits on its condition variable
// (unbound) or inside GLib's main context (bound).
class LoopFixture : public ::testing::Test {
protected:
    virtual bool bound() const = 0;
    void SetUp() override {
        // Binding comes before the window is made, so creation and every later post already run on
        // the bound queue.
        if (bound()) {
            ASSERT_TRUE(plat::messages::bindToMainContext());
        }
        g_seen = &seen;
        ASSERT_NE(registerTestClass(), 0);
        int param = 0;
        window = CreateWindowExW(0, L"WinMessagesTest", L"t", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 &param);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(seen.createParam, &param);
    }
    // The order matters. Leftover messages and the destruction of the window still write through
    // g_seen, so the pointer is cleared only after them, and the thread is unbound last.
    void TearDown() override {
        plat::messages::pumpPending();
        // Some tests destroy the window themselves.
        if (IsWindow(window)) DestroyWindow(window);
        plat::messages::resetForTests();
        g_seen = nullptr;
        if (bound()) plat::messages::unbindFromMainContext();
    }
    Seen seen;
    HWND window = nullptr;
};

// The parameter chooses the kind of queue, so each TEST_P below runs twice, once unbound and once
// bound.
class WinMessages : public LoopFixture, public ::testing::WithParamInterface<bool> {
protected:
    bool bound() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Queue, WinMessages, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Bound" : "Unbound";
                         });

// What only a queue bound to the main context does.
class BoundLoop : public LoopFixture {
protected:
    bool bound() const override { return true; }
};

// The count includes the entries "." and ".." and the descriptor that opendir itself holds, so
// only the difference between two calls means anything.
size_t openFileCount() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

}  // namespace

// Each thread posts under its own message number, WM_USER + 100 to + 103, with rising values.
// Nothing is expected about the order between threads, but within one number every value must be
// its predecessor plus 1.
TEST_P(WinMessages, PostedMessagesRunOnTheOwnerInPostingOrderPerThread) {
    constexpr int kThreads = 4, kEach = 300;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessageW(window, WM_USER + 100 + t, 0, i));
        });
    // Pumping starts while the threads are still posting, so posts and dispatches overlap. The
    // wait ends at 4 * 300 = 1200 messages.
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return seen.messages.size() == kThreads * kEach; }, 10s));
    for (auto& p : posters) p.join();
    std::map<UINT, LPARAM> last;
    for (auto [message, value] : seen.messages) {
        auto it = last.find(message);
        if (it != last.end()) {
            EXPECT_EQ(value, it->second + 1) << "message " << message;
        }
        last[message] = value;
    }
    EXPECT_EQ(last.size(), static_cast<size_t>(kThreads));
}

// The lParam values number the posts. Posts 3 and 5 match both window and range; 2 has a fitting
// number but the wrong window, and 1 and 4 fall outside 100 to 160.
TEST_P(WinMessages, AFilteredPeekTakesOnlyThatWindowsMessagesInTheRange) {
    int param = 0;
    HWND other =
        CreateWindowExW(0, L"WinMessagesTest", L"o", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, &param);
    ASSERT_NE(other, nullptr);
    PostMessageW(window, WM_USER + 1, 0, 1);
    PostMessageW(other, WM_USER + 150, 0, 2);
    PostMessageW(window, WM_USER + 150, 0, 3);
    PostMessageW(window, WM_USER + 200, 0, 4);
    PostMessageW(window, WM_USER + 151, 0, 5);
    std::vector<LPARAM> taken;
    MSG msg{};
    while (PeekMessageW(&msg, window, WM_USER + 100, WM_USER + 160, PM_REMOVE)) taken.push_back(msg.lParam);
    EXPECT_EQ(taken, (std::vector<LPARAM>{3, 5}));
    EXPECT_FALSE(PeekMessageW(&msg, window, WM_USER + 100, WM_USER + 160, PM_NOREMOVE));
    EXPECT_EQ(plat::messages::pumpPending(), 3u) << "the others stay queued in their order";
    ASSERT_EQ(seen.messages.size(), 3u);
    EXPECT_EQ(seen.messages[0].second, 1);
    EXPECT_EQ(seen.messages[1].second, 2);
    EXPECT_EQ(seen.messages[2].second, 4);
    // TearDown destroys only the fixture's own window.
    DestroyWindow(other);
}

// The follow-up is queued during the first pump and must wait for the second. Without that limit a
// handler that posts again each time would keep pumpPending from returning.
TEST_P(WinMessages, PumpPendingRunsOnlyWhatWasQueuedBefore) {
    PostMessageW(window, kRepost, 0, 10);
    EXPECT_EQ(plat::messages::pumpPending(), 1u);
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_EQ(plat::messages::pumpPending(), 1u);
    ASSERT_EQ(seen.messages.size(), 2u);
    EXPECT_EQ(seen.messages[1], std::make_pair(kRecord, LPARAM{11}));
    EXPECT_EQ(plat::messages::pumpPending(), 0u);
}

TEST_P(WinMessages, PostingFailsForDeadWindowsEndedThreadsAndInjectedFailure) {
    plat::messages::failPosts(true);
    EXPECT_FALSE(PostMessageW(window, kRecord, 0, 0));
    plat::messages::failPosts(false);
    // Stays in the queue on purpose; the end of the test checks what becomes of it once its window
    // is gone.
    EXPECT_TRUE(PostMessageW(window, kRecord, 0, 0));

    HWND foreign = nullptr;
    // The join orders the write of `foreign` before the reads below, so a plain handle is enough.
    std::thread([&] {
        foreign = CreateWindowExW(0, L"WinMessagesTest", L"f", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr);
    }).join();
    EXPECT_FALSE(IsWindow(foreign)) << "a window dies with its thread";
    EXPECT_FALSE(PostMessageW(foreign, kRecord, 0, 0));
    // A living window would have answered 2.
    EXPECT_EQ(SendMessageW(foreign, kAnswer, 1, 0), 0);

    // Drops the entries left by creating windows, so that the list holds just the two messages of
    // this destruction.
    seen.created.clear();
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_EQ(seen.created, (std::vector<int>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(PostMessageW(window, kRecord, 0, 0));
    EXPECT_EQ(plat::messages::pumpPending(), 1u)
        << "the message queued before is dropped when its turn comes";
    EXPECT_TRUE(seen.messages.empty());
}

// On the owner thread the procedure is called at once, without pumping: 21 gives 42. From another
// thread the sender blocks until the owner pumps, so the pump must come before the join, or both
// threads would wait for each other.
TEST_P(WinMessages, SendMessageCallsDirectlyOnTheOwnerAndWaitsForItElsewhere) {
    EXPECT_EQ(SendMessageW(window, kAnswer, 21, 0), 42);
    // The procedure answers 10 here, so -1 can stand for "no answer yet".
    std::atomic<LRESULT> fromOther{-1};
    std::thread other([&] { fromOther = SendMessageW(window, kAnswer, 5, 0); });
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return fromOther.load() != -1; }, 10s));
    other.join();
    EXPECT_EQ(fromOther.load(), 10);
    ASSERT_EQ(seen.threads.size(), 2u);
    EXPECT_EQ(seen.threads[1], std::this_thread::get_id()) << "sent messages run on the owner thread";
}

namespace {
// Set before the relay's thread starts, so that thread can read it without a lock.
HWND g_mainWindow = nullptr;
LRESULT relayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A window of another thread that, while serving a sent message, sends back to the main thread.
    if (message == kAnswer) return SendMessageW(g_mainWindow, kAnswer, wParam + 1, 0);
    return DefWindowProcW(window, message, wParam, lParam);
}
}  // namespace

// The main thread waits in its send to the relay while the relay waits in a send back. This ends
// only because a thread waiting for an answer still serves messages sent to it.
TEST_P(WinMessages, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    WNDCLASSEXW cls{};
    cls.lpfnWndProc = &relayProc;
    cls.lpszClassName = L"WinMessagesRelay";
    ASSERT_NE(RegisterClassExW(&cls), 0);
    g_mainWindow = window;
    std::atomic<HWND> relay{nullptr};
    std::atomic<bool> created{false}, stop{false};
    std::thread owner([&] {
        relay = CreateWindowExW(0, L"WinMessagesRelay", L"r", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                nullptr);
        // Set even when the creation failed, so the main thread's wait ends in either case.
        created = true;
        plat::messages::pumpUntil([&] { return stop.load(); }, 20s);
    });
    while (!created.load()) std::this_thread::yield();
    // A failed ASSERT would return here and destroy a thread that is still joinable, which
    // terminates the program. Hence the soft check and the `if`.
    EXPECT_NE(relay.load(), nullptr);
    if (relay.load()) {
        EXPECT_EQ(SendMessageW(relay.load(), kAnswer, 3, 0), 8)
            << "main sends 3, relay sends 4 back, main answers 8";
    }
    stop = true;
    owner.join();
}

TEST_P(WinMessages, NestedLoopDispatchesPostedWorkUntilItsQuit) {
    // The first message opens the inner loop while the other three are still queued, so the inner
    // loop dispatches them.
    PostMessageW(window, kNested, 0, 0);
    PostMessageW(window, kRecord, 0, 1);
    PostMessageW(window, kQuit, 0, 0);
    PostMessageW(window, kRecord, 0, 2);
    // The fifth entry is the exit of kNested, pushed after the inner loop has returned.
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return seen.messages.size() == 5; }, 10s));
    // A quit is seen only once the queue holds no posted message, so the nested loop runs all four.
    const std::vector<std::pair<UINT, LPARAM>> expected{
        {kNested, 0}, {kRecord, 1}, {kQuit, 0}, {kRecord, 2}, {kNested, 1}};
    EXPECT_EQ(seen.messages, expected);
}

TEST_P(WinMessages, RunMessageLoopReturnsTheQuitCode) {
    PostMessageW(window, kRecord, 0, 1);
    PostQuitMessage(3);
    EXPECT_EQ(plat::messages::runMessageLoop(), 3);
    EXPECT_EQ(seen.messages.size(), 1u) << "posted messages come before the quit";
}

TEST_P(WinMessages, TimersFollowTheInjectedClock) {
    // Shared with the clock function because TearDown still pumps after this test's locals are
    // gone.
    auto fake = std::make_shared<std::atomic<int64_t>>(0);
    plat::messages::setClock(
        [fake] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(fake->load())); });
    // A timer procedure can't capture, so the counter is static, and it is cleared because the
    // test runs once for each kind of queue.
    static int procCalls;
    procCalls = 0;
    ASSERT_NE(SetTimer(window, 9, 100, nullptr), 0u);
    // Without a window the system picks the id, so the returned value is the one to pass to
    // KillTimer.
    const UINT_PTR threadTimer = SetTimer(nullptr, 0, 250, [](HWND, UINT, UINT_PTR, DWORD) { ++procCalls; });
    ASSERT_NE(threadTimer, 0u);

    EXPECT_EQ(plat::messages::pumpPending(), 0u);
    *fake = 99;
    // The window timer has a period of 100: nothing is due at 99 and one message at 100. At 300
    // its next period and the 250 of the thread timer have both passed, which makes two.
    EXPECT_EQ(plat::messages::pumpPending(), 0u);
    *fake = 100;
    EXPECT_EQ(plat::messages::pumpPending(), 1u);
    ASSERT_EQ(seen.messages.size(), 0u) << "WM_TIMER is below WM_USER, the window counts it separately";
    *fake = 300;  // both due: one WM_TIMER each, not one per missed period
    EXPECT_EQ(plat::messages::pumpPending(), 2u);
    EXPECT_EQ(procCalls, 1);
    EXPECT_TRUE(KillTimer(window, 9));
    EXPECT_FALSE(KillTimer(window, 9));
    EXPECT_TRUE(KillTimer(nullptr, threadTimer));
    *fake = 10000;
    // A time far past both periods shows that the killed timers are really gone.
    EXPECT_EQ(plat::messages::pumpPending(), 0u);
}

TEST_P(WinMessages, ClassRegistrationRules) {
    EXPECT_EQ(registerTestClass(), registerTestClass()) << "same name and procedure: the existing class";
    WNDCLASSEXW other{};
    other.lpfnWndProc = &otherProc;
    other.lpszClassName = L"WinMessagesTest";
    EXPECT_EQ(RegisterClassExW(&other), 0) << "the name is taken by another procedure";
    EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
              nullptr);
    // The next name is unused, so only the injected failure can refuse it.
    plat::messages::failClassRegistration(true);
    other.lpszClassName = L"WinMessagesFresh";
    EXPECT_EQ(RegisterClassExW(&other), 0);
    EXPECT_EQ(plat::messages::windowCount(L"WinMessagesTest"), 1u);
}

// The owner spins without pumping and then ends, so the send can't be served. The sender must be
// released with 0 and not wait for ever; a served message would have answered 8.
TEST_P(WinMessages, SendingToAThreadThatEndsWithoutPumpingAnswersZero) {
    std::atomic<HWND> foreign{nullptr};
    std::atomic<bool> created{false};
    auto leave = std::make_shared<std::atomic<bool>>(false);
    std::thread owner([&, leave] {
        foreign = CreateWindowExW(0, L"WinMessagesTest", L"f", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr);
        created = true;
        while (!leave->load()) std::this_thread::yield();
    });
    while (!created.load()) std::this_thread::yield();
    std::atomic<LRESULT> answer{-1};
    std::thread sender([&] { answer = SendMessageW(foreign.load(), kAnswer, 4, 0); });
    *leave = true;  // whether the send is queued before or after, the owner never serves it
    owner.join();
    sender.join();
    EXPECT_EQ(answer.load(), 0);
}

// The loop blocks inside GLib's poll, where a post that only filled the queue would go unnoticed.
// The handler of kQuit then ends the loop with code 0.
TEST_F(BoundLoop, APostFromAnotherThreadWakesTheThreadBlockedInTheContext) {
    // The idle runs inside the loop's first iteration; the post comes while the loop waits in the next.
    static std::atomic<bool> waiting;
    waiting = false;
    g_idle_add(
        [](gpointer) -> gboolean {
            waiting = true;
            return G_SOURCE_REMOVE;
        },
        nullptr);
    std::thread poster([&] {
        while (!waiting.load()) std::this_thread::yield();
        PostMessageW(window, kQuit, 0, 0);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(plat::messages::runMessageLoop(), 0);
    poster.join();
    // A generous bound that only tells a prompt wake-up from one that came by chance much later.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_EQ(seen.messages[0].first, kQuit);
}

namespace {
// Passed to the callbacks as their data pointer, since GLib takes plain functions that can't
// capture.
struct GlibRuns {
    int timeouts = 0;
    int idles = 0;
};
}  // namespace

TEST_F(BoundLoop, GlibSourcesRunInsideEveryLoop) {
    GlibRuns runs;
    // runMessageLoop: a timeout and an idle run, then the timeout ends the loop.
    g_idle_add(
        [](gpointer data) -> gboolean {
            ++static_cast<GlibRuns*>(data)->idles;
            return G_SOURCE_REMOVE;
        },
        &runs);
    // The callback runs on the thread that runs the loop, so its PostQuitMessage reaches that very
    // loop.
    g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            ++static_cast<GlibRuns*>(data)->timeouts;
            PostQuitMessage(7);
            return G_SOURCE_REMOVE;
        },
        &runs);
    EXPECT_EQ(plat::messages::runMessageLoop(), 7);
    EXPECT_EQ(runs.idles, 1);
    EXPECT_EQ(runs.timeouts, 1);

    // pumpUntil.
    g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            ++static_cast<GlibRuns*>(data)->timeouts;
            return G_SOURCE_REMOVE;
        },
        &runs);
    // The count goes on from the first part, so 2 means that this second timeout ran.
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return runs.timeouts == 2; }, 5s));

    // A modal loop: a nested runMessageLoop inside a dispatched message.
    PostMessageW(window, kNested, 0, 0);
    // Fires while kNested is being dispatched. Its quit ends the inner loop, which lets the
    // handler push the second entry that the outer wait looks for.
    g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            ++static_cast<GlibRuns*>(data)->timeouts;
            PostQuitMessage(0);
            return G_SOURCE_REMOVE;
        },
        &runs);
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return seen.messages.size() == 2; }, 5s));
    EXPECT_EQ(runs.timeouts, 3) << "the timeout ran inside the nested loop and ended it";
}

namespace {
// A quitCode of -1 means that the nested loop has not returned; seenInside is the number of
// messages recorded at the moment it did.
struct NestedFromGlib {
    int quitCode = -1;
    size_t seenInside = 0;
    Seen* seen = nullptr;
    HWND window = nullptr;
};
}  // namespace

TEST_F(BoundLoop, ANestedLoopStartedFromAGlibCallbackDispatchesPostsAndEndsAtItsOwnQuit) {
    NestedFromGlib state;
    state.seen = &seen;
    state.window = window;
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* s = static_cast<NestedFromGlib*>(data);
            PostMessageW(s->window, kRecord, 0, 1);
            PostMessageW(s->window, kQuit, 0, 0);
            // By default GLib does not dispatch a source again from within its own callback, so
            // the nested loop can't start this idle a second time.
            s->quitCode = plat::messages::runMessageLoop();
            s->seenInside = s->seen->messages.size();
            return G_SOURCE_REMOVE;
        },
        &state);
    PostMessageW(window, kRecord, 0, 2);  // queued before the idle can run
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return state.quitCode != -1; }, 5s));
    EXPECT_EQ(state.quitCode, 0);
    EXPECT_EQ(state.seenInside, 3u) << "the outer post, then the nested loop's own";
    // The outer pump goes on after the nested loop took its quit.
    PostMessageW(window, kRecord, 0, 3);
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return seen.messages.size() == 4; }, 5s));
}

// Each kRepost queues the next, so the queue is never empty. A loop that turned to GLib only when
// it had no messages left would never run the timeout.
TEST_F(BoundLoop, AFloodOfRepostsDoesNotStarveGlibSources) {
    static std::atomic<bool> stop;
    stop = false;
    WNDCLASSEXW cls{};
    cls.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == kRepost && !stop.load()) PostMessageW(w, kRepost, 0, 0);
        return DefWindowProcW(w, m, wp, lp);
    };
    cls.lpszClassName = L"WinMessagesFlood";
    ASSERT_NE(RegisterClassExW(&cls), 0);
    HWND flood =
        CreateWindowExW(0, L"WinMessagesFlood", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(flood, nullptr);
    bool ran = false;
    g_timeout_add(
        2,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &ran);
    PostMessageW(flood, kRepost, 0, 0);
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return ran; }, 2s));
    // The last kRepost is still queued. With the flag set, the pump dispatches it without a new
    // one, and the window is destroyed with nothing left to repost.
    stop = true;
    plat::messages::pumpPending();
    DestroyWindow(flood);
}

// No message or GLib source is due to end the wait, so the blocked iteration must itself wake for
// the timer. The lower bound leaves 5 ms of tolerance under the 30 ms period.
TEST_F(BoundLoop, ARealClockTimerFiresThroughABlockedIteration) {
    static int fired;
    fired = 0;
    ASSERT_NE(SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR, DWORD) { ++fired; }), 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(plat::messages::pumpUntil([] { return fired > 0; }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
}

// Works without the fixture, because it binds and unbinds by itself and counts descriptors around
// each step.
TEST(BoundLoopLifetime, UnbindingAndThreadEndLeaveNoFileOrSource) {
    // GLib's own default context (and its wake-up descriptor) exists before the count starts.
    g_main_context_iteration(g_main_context_default(), FALSE);
    const size_t before = openFileCount();
    ASSERT_TRUE(plat::messages::bindToMainContext());
    EXPECT_EQ(openFileCount(), before + 1) << "the eventfd";
    EXPECT_TRUE(plat::messages::isMainThread());
    plat::messages::unbindFromMainContext();
    EXPECT_EQ(openFileCount(), before);
    EXPECT_FALSE(plat::messages::hasMainThread());
    // With nothing left attached, an iteration finds no source of ours ready.
    EXPECT_FALSE(g_main_context_pending(nullptr));

    // The thread ends without unbinding, so the clean-up has to come from the end of the thread.
    std::thread([] { EXPECT_TRUE(plat::messages::bindToMainContext()); }).join();
    EXPECT_EQ(openFileCount(), before) << "a bound thread that ends closes its eventfd";
    EXPECT_FALSE(plat::messages::hasMainThread());
    // Succeeds only if the ended thread gave up its hold on the main context.
    EXPECT_TRUE(plat::messages::bindToMainContext()) << "the context is free for the next thread";
    plat::messages::unbindFromMainContext();
}
