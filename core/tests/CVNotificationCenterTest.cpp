// Notification centre and tool: names versus ids, subscriptions, removal during delivery, "login".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CVNotificationCenter.h"
#include "CVNotificationCenterTool.h"
#include "CVNotificationDelegate.h"
#include "CVThreadPool.h"
#include "WinMessages.h"

using namespace std::chrono_literals;

namespace {

// Exercises the process-wide notification centre and the tool that manages subscriptions on it.
// Posts by name go to observers, and posts by id go to the one receiver registered for that id;
// both are delivered within the posting call, so tests check the results on the next line. The
// centre outlives each test, so tests use unique names and take their observers off before these
// go out of scope.
CVNotificationCenter* center() { return CVNotificationCenter::GetInstance(); }

// Turns each delivery into a line of text whose first word tells which method was called, so one
// vector comparison checks route, order and argument. Posting 7 to "a#1" records "name a#1 7".
class Recorder final : public CVNotificationDelegate {
public:
    void onNotification(const std::string& name, intptr_t argument) override {
        heard.push_back("name " + name + " " + std::to_string(argument));
    }
    void onSubscribedNotification(const std::string& name, intptr_t argument) override {
        heard.push_back("subscribed " + name + " " + std::to_string(argument));
    }
    void onCallback(int id, intptr_t argument) override {
        heard.push_back("callback " + std::to_string(id) + " " + std::to_string(argument));
    }
    std::vector<std::string> heard;
};

// Names unique to each test, since the centre lives for the whole process.
std::string unique(const char* base) {
    // The counter is shared by the whole process and has no lock, so names are made on the test's
    // own thread before others start.
    static int n = 0;
    return std::string(base) + "#" + std::to_string(++n);
}

}  // namespace

TEST(CVNotificationCenter, FirstIdIsOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whose centre handed out nothing
    // The child process reports through its exit code, 0 when the first id is 1 and 2 otherwise,
    // so ids taken by other tests have no influence.
    EXPECT_EXIT(std::exit(CVNotificationCenter::GetInstance()->nextCallbackId() == 1 ? 0 : 2),
                ::testing::ExitedWithCode(0), "");
}

TEST(CVNotificationCenter, NamesReachObserversAndIdsReachTheirReceiver) {
    const std::string a = unique("a"), b = unique("b");
    Recorder twice, both, byId;
    center()->addObserver(a, &twice);
    // Registering the same pair again must not double the delivery: twice is expected to hear the
    // post once.
    center()->addObserver(a, &twice);
    center()->addObserver(a, &both);
    center()->addObserver(b, &both);
    const int id = center()->nextCallbackId();
    // This check itself takes id + 1, which the post to an unregistered id below relies on.
    EXPECT_EQ(center()->nextCallbackId(), id + 1);
    center()->registerCallback(id, &byId);

    center()->postNotification(a, 7);
    center()->postNotification(b, 8);
    center()->postNotification(unique("nobody"), 9);
    center()->postToCallback(id, 10);
    center()->postToCallback(id + 1, 11);  // taken but never registered

    EXPECT_EQ(twice.heard, (std::vector<std::string>{"name " + a + " 7"}));
    EXPECT_EQ(both.heard, (std::vector<std::string>{"name " + a + " 7", "name " + b + " 8"}));
    EXPECT_EQ(byId.heard, (std::vector<std::string>{"callback " + std::to_string(id) + " 10"}));

    center()->removeObserver(a, &twice);
    // Removing an observer from a name that was never registered must do nothing.
    center()->removeObserver(unique("never"), &twice);
    center()->unregisterCallback(id);
    center()->postNotification(a, 1);
    center()->postToCallback(id, 2);
    EXPECT_EQ(twice.heard.size(), 1u);
    // Two earlier lines plus this post of a, because removing twice must leave the other observer
    // of the same name in place.
    EXPECT_EQ(both.heard.size(), 3u);
    EXPECT_EQ(byId.heard.size(), 1u);
    center()->removeObserver(a, &both);
    center()->removeObserver(b, &both);
}

namespace {
// Removes itself and a victim while a post is delivered.
class Remover final : public CVNotificationDelegate {
public:
    // The victim is borrowed, not owned, and its address is all that is kept.
    Remover(std::string name, CVNotificationDelegate* victim) : name_(std::move(name)), victim_(victim) {}
    void onNotification(const std::string& name, intptr_t) override {
        ++calls;
        // Changes the observer list while the centre is still delivering from it. The second
        // remover repeats the removal of the victim, which must be harmless.
        center()->removeObserver(name, this);
        center()->removeObserver(name_, victim_);
    }
    int calls = 0;

private:
    std::string name_;
    CVNotificationDelegate* victim_;
};

// Delivery follows the observers' addresses, so the victim comes after the first remover.
struct Trio {
    // Takes the address of victim before that member is constructed, which is allowed because the
    // removers merely store it.
    Trio(const std::string& name) : first(name, &victim), second(name, &victim) {}
    // The declaration order of these three members fixes their addresses, first below victim below
    // second; reordering them would change what the removal test proves.
    Remover first;
    Recorder victim;
    Remover second;
};
}  // namespace

TEST(CVNotificationCenter, ObserversRemovedDuringDeliveryAreNotCalled) {
    const std::string name = unique("removal");
    Trio trio(name);
    // Registered in the reverse of the expected delivery order, so the result does not depend on
    // the order of registration.
    center()->addObserver(name, &trio.second);
    center()->addObserver(name, &trio.victim);
    center()->addObserver(name, &trio.first);
    center()->postNotification(name, 0);
    EXPECT_EQ(trio.first.calls, 1);
    EXPECT_EQ(trio.second.calls, 1) << "removing others does not skip the ones still registered";
    EXPECT_TRUE(trio.victim.heard.empty());
    center()->postNotification(name, 0);
    // Both removers took themselves off during the first post, so the second reaches nobody and
    // the sum stays 1 + 1.
    EXPECT_EQ(trio.first.calls + trio.second.calls, 2);
}

TEST(CVNotificationCenterTool, ResubscribingReplacesTheIdAndDestructionRemovesEverything) {
    const std::string name = unique("tool");
    Recorder receiver, observer;
    // Declared outside the block because secondId is posted to again once the tool is gone.
    int firstId, secondId;
    {
        CVNotificationCenterTool tool;
        tool.addObserver(name, &observer);
        firstId = tool.subscribe("login", &receiver);
        secondId = tool.subscribe("login", &receiver);
        EXPECT_GT(secondId, firstId);
        // The second subscription to "login" replaced this id, so nothing arrives; the next post,
        // to secondId, is the one recorded.
        center()->postToCallback(firstId, 1);
        center()->postToCallback(secondId, 2);
        center()->postNotification(name, 3);
        tool.onCallback(999, 4);  // an id the tool never took
    }
    // The tool's destructor has removed both the id and the named observer, so neither this post
    // nor the next adds a line.
    center()->postToCallback(secondId, 5);
    center()->postNotification(name, 6);
    EXPECT_EQ(receiver.heard, (std::vector<std::string>{"subscribed login 2"}));
    EXPECT_EQ(observer.heard, (std::vector<std::string>{"name " + name + " 3"}));
}

namespace {
// A play action that needs a signed-in user: it waits for the "login" answer through its tool and,
// when the sign-in failed, releases itself (and its tool) from inside the answer.
class PlayAction final : public CVNotificationDelegate {
public:
    explicit PlayAction(std::vector<std::string>* journal) : journal_(journal) {}
    int askLogin() { return tool_.subscribe("login", this); }
    void onSubscribedNotification(const std::string& name, intptr_t argument) override {
        // The argument is a borrowed pointer to the poster's map, valid just for the duration of
        // the call, so the outcome is copied into the journal at once.
        const auto& answer = *reinterpret_cast<const std::map<std::string, int>*>(argument);
        const auto success = answer.find("success");
        journal_->push_back(name + (success != answer.end() && success->second ? " ok" : " failed"));
        // The last statement to touch the object: it also destroys tool_, whose delivery is still
        // on the call stack. A missing "success" counts as a failure.
        if (success == answer.end() || !success->second) delete this;
    }

private:
    // Private, so the object can be made only with new and released only by itself.
    ~PlayAction() = default;
    std::vector<std::string>* journal_;
    CVNotificationCenterTool tool_;
};

// Stands for the login manager: shows its window later on the main thread and answers the id.
void answerLoginLater(int id, bool success) {
    runOnThread(mainThreadId(), [id, success] {
        // The map lives on this function's stack; passing its address works because postToCallback
        // returns after the receiver has run.
        std::map<std::string, int> answer{{"success", success ? 1 : 0}};
        CVNotificationCenter::GetInstance()->postToCallback(id, reinterpret_cast<intptr_t>(&answer));
    });
}
}  // namespace

TEST(CVNotificationCenterTool, LoginExchangeAnswersThroughTheSubscriptionOnTheMainThread) {
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    std::vector<std::string> journal;
    auto* staying = new PlayAction(&journal);
    auto* leaving = new PlayAction(&journal);
    const int stayingId = staying->askLogin();
    const int leavingId = leaving->askLogin();
    // The answers are requested from another thread and the thread is joined, so both are queued
    // when the journal is checked. It is still empty because delivery waits until this thread
    // pumps its messages.
    std::thread([&] {
        answerLoginLater(stayingId, true);
        answerLoginLater(leavingId, false);
    }).join();
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return journal.size() == 2; }, 10s));
    EXPECT_EQ(journal, (std::vector<std::string>{"login ok", "login failed"}));
    // The argument is 0, which the receiver would dereference as a map if this post still reached
    // it.
    center()->postToCallback(leavingId, 0);  // the released action's tool unregistered it
    EXPECT_EQ(journal.size(), 2u);
    // The staying action answers once more and then releases itself too.
    std::map<std::string, int> failed{{"success", 0}};
    // A failed answer makes the staying action delete itself, so the test leaves no action behind.
    center()->postToCallback(stayingId, reinterpret_cast<intptr_t>(&failed));
    EXPECT_EQ(journal.back(), "login failed");
}

// Three threads post and register while a fourth keeps adding and removing an observer of the same
// name, to bring out races in the centre.
TEST(CVNotificationCenter, PostsAndRegistrationsFromSeveralThreads) {
    const std::string name = unique("threads");
    std::atomic<int> heard{0};
    class Counter : public CVNotificationDelegate {
    public:
        explicit Counter(std::atomic<int>* n) : n_(n) {}
        void onNotification(const std::string&, intptr_t) override { ++*n_; }
        void onCallback(int, intptr_t) override { ++*n_; }

    private:
        std::atomic<int>* n_;
    };
    Counter steady(&heard), churn(&heard);
    center()->addObserver(name, &steady);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                center()->postNotification(name, i);
                const int id = center()->nextCallbackId();
                // Each loop uses an id of its own, so the threads share the receiver but not the
                // registration.
                center()->registerCallback(id, &steady);
                center()->postToCallback(id, i);
                center()->unregisterCallback(id);
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            center()->addObserver(name, &churn);
            center()->removeObserver(name, &churn);
        }
    });
    for (auto& t : threads) t.join();
    // The steady observer alone hears 3 threads x 200 rounds x 2 posts = 1200. The churning one
    // adds a number that depends on timing, hence a lower bound.
    EXPECT_GE(heard.load(), 3 * 200 * 2);
    center()->removeObserver(name, &steady);
}
