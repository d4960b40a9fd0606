// The scripted engine that stands in for this one in the tests of its callers: it must answer like the
// real engine (same notifications, same thread rules) and record calls faithfully.
#include <gtest/gtest.h>

#include "NotificationLog.h"
#include "ScriptedEngine.h"

using namespace trill;
using testsupport::ScriptedEngine;

namespace {

TEST(ScriptedEngine, AutoModeAnswersLikeTheEngineAndAllowsCallsFromInsideOnNotify) {
    ScriptedEngine engine;
    NotificationLog log;
    log.hook = [&](int message, int, int) {
        if (message == kNotifyPrepared) {
            engine.seekTo(0, 0);
            engine.start();
        }
    };
    // With auto answers on, the calls below bring their own notifications: opening raises
    // kNotifyPrepared and start raises kNotifyPlaying. The other test raises its messages by hand.
    engine.setAutoAnswer(true);
    engine.setObserver(&log);
    engine.init(".");
    engine.setDataSourceAsync("http://127.0.0.1/a.mp3", 0);
    ASSERT_TRUE(log.waitForCount(kNotifyPlaying));
    engine.pause(1);
    engine.resume(1);
    // The test's own control, not an engine call: it raises kNotifyCompleted but does not appear
    // among the recorded operations.
    engine.complete();
    engine.stop(0);
    ASSERT_TRUE(log.waitForCount(kNotifyStopped));
    EXPECT_EQ(log.messages(), (std::vector<int>{kNotifyPrepared, kNotifyPlaying, kNotifyPaused,
                                                kNotifyPlaying, kNotifyCompleted, kNotifyStopped}));
    std::vector<std::string> operations;
    for (const auto& call : engine.calls()) operations.push_back(call.operation);
    // The seekTo and start made inside the hook are recorded too. They stand before pause because
    // the test waited for kNotifyPlaying first.
    EXPECT_EQ(operations, (std::vector<std::string>{"setObserver", "init", "setDataSourceAsync", "seekTo",
                                                    "start", "pause", "resume", "stop"}));
    EXPECT_EQ(engine.calls("setDataSourceAsync")[0].args,
              (std::vector<std::string>{"http://127.0.0.1/a.mp3", "0"}));
    ASSERT_TRUE(engine.waitIdle());
    // The log is declared after the engine and so destroyed before it; clearing the observer keeps
    // the engine from holding a pointer to a dead log.
    engine.setObserver(nullptr);
}

TEST(ScriptedEngine, RecordsEffectsAndAnswersAsConfigured) {
    ScriptedEngine engine;
    int32_t param = kReverbParamPreset;
    int16_t preset = 7;
    EXPECT_EQ(engine.createEffect(kEffectPresetReverb), 1);
    // Changes the answer for later calls only; until then createEffect returns 1.
    engine.setCreateEffectResult(0);
    EXPECT_EQ(engine.createEffect(kEffectEqualizer), 0);
    // The sizes are in bytes: 4 for the int32_t parameter, 2 for the int16_t value. The record
    // must hold the values behind the pointers, here 0 and 7, not the addresses.
    engine.setEffectParameter(kEffectPresetReverb, &param, 4, &preset, 2);
    engine.setSeekResult(-1);
    EXPECT_EQ(engine.seekTo(100, 0), -1);
    engine.setDuration(1234);
    EXPECT_EQ(engine.getDuration(), 1234);
    EXPECT_EQ(engine.calls("createEffect")[0].args[0], "f29a1400-a3bb-11df-8ddc-0002a5d5c51b");
    // The call that answered 0 is recorded like the successful one.
    EXPECT_EQ(engine.calls("createEffect")[1].args[0], "ce772f20-847d-11df-bb17-0002a5d5c51b");
    EXPECT_EQ(engine.calls("setEffectParameter")[0].args,
              (std::vector<std::string>{"f29a1400-a3bb-11df-8ddc-0002a5d5c51b", "0", "4", "7", "2"}));
    // Raised by hand, with arguments, in order.
    NotificationLog log;
    // The observer is set only now, so the first note is the error raised next, and 404 is its
    // second argument.
    engine.setObserver(&log);
    engine.raise(kNotifyError, kErrorHttpStatus, 404);
    engine.raise(kNotifyCacheCompleted);
    ASSERT_TRUE(log.waitForCount(kNotifyCacheCompleted));
    EXPECT_EQ(log.notes()[0].second, 404);
    ASSERT_TRUE(engine.waitIdle());
    engine.setObserver(nullptr);
}

}  // namespace
