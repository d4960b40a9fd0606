// Message queues and windows: posting order across threads, sent messages, nested loops, timers.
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

constexpr UINT kRecord = WM_USER + 1;
constexpr UINT kAnswer = WM_USER + 2;
constexpr UINT kNested = WM_USER + 3;
constexpr UINT kQuit = WM_USER + 4;
constexpr UINT kRepost = WM_USER + 5;

// What the test window saw, in order; touched only by the window's own thread except `answers`.
struct Seen {
    std::vector<std::pair<UINT, LPARAM>> messages;
    std::vector<std::thread::id> threads;
    std::vector<int> created;
    void* createParam = nullptr;
};
Seen* g_seen = nullptr;

LRESULT testProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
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
        case kAnswer:
            g_seen->threads.push_back(std::this_thread::get_id());
            return static_cast<LRESULT>(wParam * 2);
        case kNested:
            g_seen->messages.emplace_back(message, 0);
            plat::messages::runMessageLoop();
            g_seen->messages.emplace_back(message, 1);
            return 0;
        case kQuit:
            g_seen->messages.emplace_back(message, 0);
            PostQuitMessage(0);
            return 0;
        case kRepost:
            g_seen->messages.emplace_back(message, lParam);
            PostMessageW(window, kRecord, 0, lParam + 1);
            return 0;
        default:
            if (message >= WM_USER) g_seen->messages.emplace_back(message, lParam);
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT otherProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

ATOM registerTestClass() {
    WNDCLASSEXW cls;
    cls.lpfnWndProc = &testProc;
    cls.lpszClassName = L"WinMessagesTest";
    return RegisterClassExW(&cls);
}

class WinMessages : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = &seen;
        ASSERT_NE(registerTestClass(), 0);
        int param = 0;
        window = CreateWindowExW(0, L"WinMessagesTest", L"t", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 &param);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(seen.createParam, &param);
    }
    void TearDown() override {
        plat::messages::pumpPending();
        if (IsWindow(window)) DestroyWindow(window);
        plat::messages::resetForTests();
        g_seen = nullptr;
    }
    Seen seen;
    HWND window = nullptr;
};

}  // namespace

TEST_F(WinMessages, PostedMessagesRunOnTheOwnerInPostingOrderPerThread) {
    constexpr int kThreads = 4, kEach = 300;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessageW(window, WM_USER + 100 + t, 0, i));
        });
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

TEST_F(WinMessages, PumpPendingRunsOnlyWhatWasQueuedBefore) {
    PostMessageW(window, kRepost, 0, 10);
    EXPECT_EQ(plat::messages::pumpPending(), 1u);
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_EQ(plat::messages::pumpPending(), 1u);
    ASSERT_EQ(seen.messages.size(), 2u);
    EXPECT_EQ(seen.messages[1], std::make_pair(kRecord, LPARAM{11}));
    EXPECT_EQ(plat::messages::pumpPending(), 0u);
}

TEST_F(WinMessages, PostingFailsForDeadWindowsEndedThreadsAndInjectedFailure) {
    plat::messages::failPosts(true);
    EXPECT_FALSE(PostMessageW(window, kRecord, 0, 0));
    plat::messages::failPosts(false);
    EXPECT_TRUE(PostMessageW(window, kRecord, 0, 0));

    HWND foreign = nullptr;
    std::thread([&] {
        foreign = CreateWindowExW(0, L"WinMessagesTest", L"f", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr);
    }).join();
    EXPECT_FALSE(IsWindow(foreign)) << "a window dies with its thread";
    EXPECT_FALSE(PostMessageW(foreign, kRecord, 0, 0));
    EXPECT_EQ(SendMessageW(foreign, kAnswer, 1, 0), 0);

    seen.created.clear();
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_EQ(seen.created, (std::vector<int>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(PostMessageW(window, kRecord, 0, 0));
    EXPECT_EQ(plat::messages::pumpPending(), 1u)
        << "the message queued before is dropped when its turn comes";
    EXPECT_TRUE(seen.messages.empty());
}

TEST_F(WinMessages, SendMessageCallsDirectlyOnTheOwnerAndWaitsForItElsewhere) {
    EXPECT_EQ(SendMessageW(window, kAnswer, 21, 0), 42);
    std::atomic<LRESULT> fromOther{-1};
    std::thread other([&] { fromOther = SendMessageW(window, kAnswer, 5, 0); });
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return fromOther.load() != -1; }, 10s));
    other.join();
    EXPECT_EQ(fromOther.load(), 10);
    ASSERT_EQ(seen.threads.size(), 2u);
    EXPECT_EQ(seen.threads[1], std::this_thread::get_id()) << "sent messages run on the owner thread";
}

namespace {
HWND g_mainWindow = nullptr;
LRESULT relayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A window of another thread that, while serving a sent message, sends back to the main thread.
    if (message == kAnswer) return SendMessageW(g_mainWindow, kAnswer, wParam + 1, 0);
    return DefWindowProcW(window, message, wParam, lParam);
}
}  // namespace

TEST_F(WinMessages, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    WNDCLASSEXW cls;
    cls.lpfnWndProc = &relayProc;
    cls.lpszClassName = L"WinMessagesRelay";
    ASSERT_NE(RegisterClassExW(&cls), 0);
    g_mainWindow = window;
    std::atomic<HWND> relay{nullptr};
    std::atomic<bool> created{false}, stop{false};
    std::thread owner([&] {
        relay = CreateWindowExW(0, L"WinMessagesRelay", L"r", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                nullptr);
        created = true;
        plat::messages::pumpUntil([&] { return stop.load(); }, 20s);
    });
    while (!created.load()) std::this_thread::yield();
    EXPECT_NE(relay.load(), nullptr);
    if (relay.load()) {
        EXPECT_EQ(SendMessageW(relay.load(), kAnswer, 3, 0), 8)
            << "main sends 3, relay sends 4 back, main answers 8";
    }
    stop = true;
    owner.join();
}

TEST_F(WinMessages, NestedLoopDispatchesPostedWorkUntilItsQuit) {
    PostMessageW(window, kNested, 0, 0);
    PostMessageW(window, kRecord, 0, 1);
    PostMessageW(window, kQuit, 0, 0);
    PostMessageW(window, kRecord, 0, 2);
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return seen.messages.size() == 5; }, 10s));
    // A quit is seen only once the queue holds no posted message, so the nested loop runs all four.
    const std::vector<std::pair<UINT, LPARAM>> expected{
        {kNested, 0}, {kRecord, 1}, {kQuit, 0}, {kRecord, 2}, {kNested, 1}};
    EXPECT_EQ(seen.messages, expected);
}

TEST_F(WinMessages, RunMessageLoopReturnsTheQuitCode) {
    PostMessageW(window, kRecord, 0, 1);
    PostQuitMessage(3);
    EXPECT_EQ(plat::messages::runMessageLoop(), 3);
    EXPECT_EQ(seen.messages.size(), 1u) << "posted messages come before the quit";
}

TEST_F(WinMessages, TimersFollowTheInjectedClock) {
    auto fake = std::make_shared<std::atomic<int64_t>>(0);
    plat::messages::setClock(
        [fake] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(fake->load())); });
    static int procCalls;
    procCalls = 0;
    ASSERT_NE(SetTimer(window, 9, 100, nullptr), 0u);
    const UINT_PTR threadTimer = SetTimer(nullptr, 0, 250, [](HWND, UINT, UINT_PTR, DWORD) { ++procCalls; });
    ASSERT_NE(threadTimer, 0u);

    EXPECT_EQ(plat::messages::pumpPending(), 0u);
    *fake = 99;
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
    EXPECT_EQ(plat::messages::pumpPending(), 0u);
}

TEST_F(WinMessages, ClassRegistrationRules) {
    EXPECT_EQ(registerTestClass(), registerTestClass()) << "same name and procedure: the existing class";
    WNDCLASSEXW other;
    other.lpfnWndProc = &otherProc;
    other.lpszClassName = L"WinMessagesTest";
    EXPECT_EQ(RegisterClassExW(&other), 0) << "the name is taken by another procedure";
    EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
              nullptr);
    plat::messages::failClassRegistration(true);
    other.lpszClassName = L"WinMessagesFresh";
    EXPECT_EQ(RegisterClassExW(&other), 0);
    EXPECT_EQ(plat::messages::windowCount(L"WinMessagesTest"), 1u);
}

TEST_F(WinMessages, SendingToAThreadThatEndsWithoutPumpingAnswersZero) {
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
