// How long handlers live: the event handler is one per bridge and never pending; a reply frees its
// handler and a second reply sends nothing; handlers with nothing to say are finished after dispatch;
// a closed control leaves posted dispatches unrun and waiting handlers answering nobody; replies may
// come from many threads at once.
#include <thread>

#include "BridgeHarness.h"
#include "WinUtf.h"
#include "bridge/CVMusicWebControl.h"
#include "events/CVMusicEventJsHandler.h"

namespace web_test {
namespace {

// Page calls are routed through a control, or handlers are made directly on a bridge, and the
// tests then check who still owns each handler. Routing leaves a handler pending at once, while
// the module's run is posted, so tests pump the message loop until the module log shows the
// method. Calls to "wait" leave weak references in that log, which takeWaiting turns into owners
// so that a test can answer later, from a thread of its choice. Pending count, live handler count
// and recorded scripts are then compared. The module log is shared with the module and is read
// under its mutex.
class HandlerLife : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        useServiceHost("http://service.test");
    }
    // Routes a page call from a service page.
    bool call(CVMusicWebControl& control, const std::string& url) {
        // True means the navigation was cancelled and taken as a page call, not that the module
        // has run; that needs a later pump.
        return control.onBeforeBrowse(page, plat::utf8ToWide(url));
    }
    size_t methodsSeen() {
        // The lock covers one read only, so it is free again while pumpUntil runs the loop between
        // two polls.
        std::lock_guard guard(moduleLog().mutex);
        return moduleLog().methods.size();
    }
    // Makes owners of the handlers that still exist and skips expired entries. The list is
    // emptied, so a second call yields only handlers that began to wait since. The caller must
    // drop the returned owners before it expects the live count to reach zero.
    std::vector<std::shared_ptr<CVMusicJsHandler>> takeWaiting() {
        std::lock_guard guard(moduleLog().mutex);
        std::vector<std::shared_ptr<CVMusicJsHandler>> out;
        for (auto& weak : moduleLog().waiting)
            if (auto handler = weak.lock()) out.push_back(handler);
        moduleLog().waiting.clear();
        return out;
    }

    // Its address lies on the host given to useServiceHost in SetUp; a page from elsewhere would
    // have its calls refused.
    CefRefPtr<PageBrowser> page = new PageBrowser("http://service.test/index.html");
};

TEST_F(HandlerLife, TheEventHandlerIsOneAndNeverPending) {
    auto bridge = std::make_shared<CVJsBridge>();
    auto first = bridge->createHandler(page, "raraduri", "event", "/subscribe");
    auto second = bridge->createHandler(page, "zmcommand", "event", "/other");
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    // The second request returned the same object with its namespace and path overwritten, so
    // first now reports "zmcommand" and "/other" as well.
    EXPECT_EQ(second->getNamespace(), "zmcommand");
    EXPECT_EQ(second->getPath(), "/other");
    EXPECT_EQ(bridge->pendingCount(), 0u);
    // Removal works on pending handlers, and the event handler is not among them, so the bridge
    // still holds it afterwards.
    bridge->removeHandler(first.get());
    EXPECT_EQ(bridge->eventHandler(), first);
    // Module names are compared with case, and a known module under a foreign namespace yields no
    // handler either.
    EXPECT_FALSE(bridge->createHandler(page, "raraduri", "Event", "/x"));
    EXPECT_FALSE(bridge->createHandler(page, "http", "testModule", "/x"));
}

TEST_F(HandlerLife, AReplyFreesItsHandlerAndASecondSendsNothing) {
    auto bridge = std::make_shared<CVJsBridge>();
    std::shared_ptr<CVMusicJsHandler> handler =
        bridge->createHandler(nullptr, "raraduri", "testModule", "/m");
    ASSERT_TRUE(handler);
    // No page is needed for this: the ticket alone reaches the script, where the text "9" appears
    // as the bare number 9.
    handler->setTicket(nullptr, "9");
    EXPECT_EQ(bridge->pendingCount(), 1u);
    EXPECT_EQ(moduleLog().alive.load(), 1);
    handler->replySuccess("{}");
    // The first answer ends the exchange whichever kind it is, so this error leaves no script and
    // the recorder holds the success alone.
    handler->replyError("{}");
    EXPECT_EQ(bridge->pendingCount(), 0u);
    EXPECT_EQ(recorder.scripts(),
              std::vector<std::string>{
                  "window.RaRaduri._handleSuccessMessageFromNative({\"ticket\":9,\"code\":200},{});"});
    // The bridge let go of the handler at the first reply, so this local pointer is the last owner
    // and the live count falls from 1 to 0.
    handler.reset();
    EXPECT_EQ(moduleLog().alive.load(), 0);
}

TEST_F(HandlerLife, HandlersWithNothingToSayAreFinishedAfterDispatch) {
    CVMusicWebControl control;
    EXPECT_TRUE(call(control, "raraduri://testModule/unknownMethod?ticket=1"));
    // Still 1 because nothing has been pumped; the handler is finished only once its dispatch has
    // run without an answer.
    EXPECT_EQ(control.bridge()->pendingCount(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return methodsSeen() == 1; }));
    EXPECT_EQ(control.bridge()->pendingCount(), 0u);
    EXPECT_EQ(moduleLog().alive.load(), 0);
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(HandlerLife, AWaitingHandlerStaysUntilItsAnswer) {
    CVMusicWebControl control;
    EXPECT_TRUE(call(control, "raraduri://testModule/wait?ticket=5"));
    ASSERT_TRUE(pumpUntil([&] { return methodsSeen() == 1; }));
    EXPECT_EQ(control.bridge()->pendingCount(), 1u);
    auto waiting = takeWaiting();
    ASSERT_EQ(waiting.size(), 1u);
    // The script is sent and the pending entry removed within this call; no pump follows before
    // the checks.
    waiting[0]->replyError("{\"e\":1}");
    EXPECT_EQ(control.bridge()->pendingCount(), 0u);
    waiting.clear();
    EXPECT_EQ(moduleLog().alive.load(), 0);
    ASSERT_EQ(recorder.sent().size(), 1u);
    // The answer goes to the very browser object that made the call.
    EXPECT_EQ(recorder.sent()[0].browser.get(), page.get());
    EXPECT_EQ(recorder.sent()[0].script,
              "RaRaduri._handleErrorMessageFromNative({cv_ticket:'5'},{\"e\":1});");
}

TEST_F(HandlerLife, AClosedControlRunsNoPostedDispatch) {
    {
        CVMusicWebControl control;
        EXPECT_TRUE(call(control, "raraduri://testModule/echo?ticket=1"));
    }
    // The control ended before any pumping, so this is the first chance for the posted dispatch to
    // run, and it must not reach the module.
    plat::messages::pumpPending();
    EXPECT_EQ(methodsSeen(), 0u);
    EXPECT_EQ(moduleLog().alive.load(), 0);
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(HandlerLife, AWaitingHandlerOutlivesItsControlAndAnswersNobody) {
    std::vector<std::shared_ptr<CVMusicJsHandler>> waiting;
    {
        CVMusicWebControl control;
        EXPECT_TRUE(call(control, "raraduri://testModule/wait?ticket=1"));
        ASSERT_TRUE(pumpUntil([&] { return methodsSeen() == 1; }));
        // The owners are taken while the control lives and kept past its end, so that the
        // handler's state can be followed through a weak pointer afterwards.
        waiting = takeWaiting();
    }
    ASSERT_EQ(waiting.size(), 1u);
    std::weak_ptr<CVMusicJsHandler> weak = waiting[0];
    waiting.clear();
    // Only its own reference keeps it now.
    ASSERT_FALSE(weak.expired());
    EXPECT_TRUE(weak.lock()->isDetached());
    // The temporary from lock() owns the handler only until the statement ends. The reply gives up
    // the handler's reference to itself, so the temporary is the last owner and the weak pointer
    // is expired on the next line.
    weak.lock()->replySuccess("{}");
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(HandlerLife, RepliesFromEightThreads) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 25;
    CVMusicWebControl control;
    for (int i = 0; i < kThreads * kPerThread; ++i)
        EXPECT_TRUE(call(control, "raraduri://testModule/wait?ticket=" + std::to_string(i)));
    ASSERT_TRUE(pumpUntil([&] { return methodsSeen() == kThreads * kPerThread; }));
    auto waiting = takeWaiting();
    ASSERT_EQ(waiting.size(), static_cast<size_t>(kThreads * kPerThread));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Thread t gets the handlers from 25t up to, but not including, 25t + 25; thread 3 answers
        // numbers 75 to 99. No handler is answered by two threads.
        std::vector<std::shared_ptr<CVMusicJsHandler>> mine(waiting.begin() + t * kPerThread,
                                                            waiting.begin() + (t + 1) * kPerThread);
        threads.emplace_back([mine = std::move(mine)]() mutable {
            for (auto& handler : mine) {
                handler->replySuccess("{}");
                // The repeated answer must be dropped here too: 400 replies in all may leave only
                // 200 scripts.
                handler->replySuccess("{}");
                handler.reset();
            }
        });
    }
    // The main thread's copies must go as well, or the live count could not reach zero after the
    // joins. Each thread has its own copies, so clearing does not disturb those still replying.
    waiting.clear();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(control.bridge()->pendingCount(), 0u);
    EXPECT_EQ(moduleLog().alive.load(), 0);
    EXPECT_EQ(recorder.count(), static_cast<size_t>(kThreads * kPerThread));
}

TEST_F(HandlerLife, RepliesRacingTheControlsEnd) {
    constexpr int kCalls = 64;
    // Held by pointer so that the control can be ended in mid-test, while the other thread is
    // replying.
    auto control = std::make_unique<CVMusicWebControl>();
    for (int i = 0; i < kCalls; ++i)
        EXPECT_TRUE(call(*control, "raraduri://testModule/wait?ticket=" + std::to_string(i)));
    ASSERT_TRUE(pumpUntil([&] { return methodsSeen() == kCalls; }));
    auto waiting = takeWaiting();
    // The vector is moved, not copied, so the replying thread holds the only owners taken from the
    // log and frees each handler after its answer.
    std::thread replier([waiting = std::move(waiting)]() mutable {
        for (auto& handler : waiting) {
            handler->replySuccess("{}");
            handler.reset();
        }
    });
    control.reset();
    replier.join();
    EXPECT_EQ(moduleLog().alive.load(), 0);
    // Each reply either comes before the control's end and is sent, or after it and is dropped.
    // The split depends on timing, so only the upper bound of 64 can be checked.
    EXPECT_LE(recorder.count(), static_cast<size_t>(kCalls));
}

}  // namespace
}  // namespace web_test
