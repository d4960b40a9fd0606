// The state machine under control: stop answers and orders, pause and resume, seeks in every state, and
// observers that call back into the engine from inside OnNotify while other threads drive it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "EngineHarness.h"

using namespace trill;

namespace {

// Stop needs no source: it returns 0 and still raises its notification, so a caller can wait for
// that answer without knowing whether anything was open. Start, pause and seekTo do need one and
// return -1 without it.
TEST(Stop, AnswersEvenWhenNothingIsOpen) {
    EngineHarness h;
    EXPECT_EQ(h.engine->stop(0), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyStopped));
    EXPECT_EQ(h.engine->getCurrentPosition(), 0);
    EXPECT_EQ(h.engine->getDuration(), 0);
    EXPECT_EQ(h.engine->start(), -1);
    EXPECT_EQ(h.engine->pause(1), -1);
    EXPECT_EQ(h.engine->seekTo(100, 0), -1);
}

TEST(Stop, NothingOfTheStoppedSourceFollowsItsAnswer) {
    // Real-time output: the first source is still playing when it is stopped.
    EngineHarness h("silent");
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(media("long.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyPlaying));
    h.engine->stop(0);
    // Read without waiting for kNotifyStopped first: both values must be 0 as soon as stop
    // returns, not only once its notification has arrived.
    EXPECT_EQ(h.engine->getCurrentPosition(), 0);
    EXPECT_EQ(h.engine->getDuration(), 0);
    h.engine->setDataSourceAsync(media("tone.wav").c_str(), 0);
    // Counts run over the whole log, which is not cleared between sources, so the second source's
    // playing is number 2.
    ASSERT_TRUE(h.log.waitForCount(kNotifyPlaying, 2));
    h.engine->stop(0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyStopped, 2));
    // The exact list is the point: a late message of the first source, such as its completion,
    // would land after the first kNotifyStopped and break the equality.
    EXPECT_EQ(h.log.messages(), (std::vector<int>{kNotifyPrepared, kNotifyPlaying, kNotifyStopped,
                                                  kNotifyPrepared, kNotifyPlaying, kNotifyStopped}));
}

TEST(Stop, ChurnFromTwoThreadsKeepsEveryStopLast) {
    // The binding's pattern: seek and start from inside OnNotify(1), duration read on 7, while the main
    // thread keeps replacing the source. No deadlock, and after each 9 only a new source's first news.
    EngineHarness h;
    // Atomic because the hook increments it from inside OnNotify while the test thread reads it at
    // the end.
    std::atomic<int> reentrant{0};
    // These calls re-enter the engine from its own notification. If the engine held a lock across
    // OnNotify that they also need, the test would hang here.
    h.log.hook = [&](int message, int, int) {
        if (message == kNotifyPrepared) {
            h.engine->seekTo(0, 0);
            h.engine->start();
            ++reentrant;
        }
        if (message == kNotifyPlaying || message == kNotifyDurationUpdated) {
            h.engine->getDuration();
            h.engine->getCurrentPosition();
        }
    };
    const std::vector<std::string> sources{media("tone.mp3"), media("tone.wav"), media("tone.flac")};
    std::atomic<bool> done{false};
    // Reads position and duration with no regard to the engine's state, so the getters also meet
    // sources that are being opened, replaced or stopped.
    std::thread poller([&] {
        while (!done) {
            h.engine->getCurrentPosition();
            h.engine->getDuration();
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 30; ++round) {
        h.engine->stop(0);
        h.engine->setDataSourceAsync(sources[static_cast<size_t>(round) % sources.size()].c_str(), 0);
        // Round 0 waits until its source plays, so the prepared branch of the hook has run at
        // least once, which the reentrant check at the end relies on. Rounds such as 1 and 2 go
        // straight on to the next stop, often while their source is still opening.
        if (round % 3 == 0) h.log.waitForCount(kNotifyPlaying, 1);
    }
    h.engine->stop(0);
    done = true;
    poller.join();
    // 30 stops in the loop and the final one make 31. The stop of round 0 counts too, although
    // nothing was open yet.
    ASSERT_TRUE(h.log.waitForCount(kNotifyStopped, 31));
    std::vector<int> m = h.log.messages();
    // Looks at each stop and the message right behind it. Two stops in a row are fine: the source
    // between them was replaced before it was prepared. The last message has no successor and is
    // checked separately below.
    for (size_t i = 0; i + 1 < m.size(); ++i) {
        if (m[i] != kNotifyStopped) continue;
        int next = m[i + 1];
        EXPECT_TRUE(next == kNotifyPrepared || next == kNotifyStopped)
            << "after stop at " << i << ": " << next;
    }
    EXPECT_EQ(m.back(), kNotifyStopped);
    EXPECT_GT(reentrant.load(), 0);
}

TEST(Stop, ObserverMayReplaceOrStopTheSourceFromInsideOnNotify) {
    EngineHarness h;
    // Only the hook touches this counter, so it needs no atomic.
    int completions = 0;
    h.log.hook = [&](int message, int, int) {
        if (message == kNotifyPrepared) h.engine->start();
        // The increment runs only for a completion, because && stops at the first false operand,
        // and the next condition reads the new value. Completions 1 and 2 open another source; at
        // 3 the comparison fails and the line below stops the engine instead.
        if (message == kNotifyCompleted && ++completions < 3)
            h.engine->setDataSourceAsync(media("tone.wav").c_str(), 0);
        if (message == kNotifyCompleted && completions == 3) h.engine->stop(0);
    };
    h.engine->setDataSourceAsync(media("tone.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyStopped));
    // Three full runs and a single stop: opening a new source after a completion raises no
    // kNotifyStopped of its own.
    EXPECT_EQ(h.log.messages(),
              (std::vector<int>{kNotifyPrepared, kNotifyPlaying, kNotifyCompleted, kNotifyPrepared,
                                kNotifyPlaying, kNotifyCompleted, kNotifyPrepared, kNotifyPlaying,
                                kNotifyCompleted, kNotifyStopped}));
}

TEST(PauseResume, PauseOnlyFromStartedAndResumeContinues) {
    EngineHarness h("silent");
    h.engine->setDataSourceAsync(media("long.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyPrepared));
    EXPECT_EQ(h.engine->pause(1), -1);  // prepared, not started
    EXPECT_EQ(h.engine->start(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyPlaying));
    EXPECT_EQ(h.engine->start(), 0);  // already playing: no second 2
    EXPECT_EQ(h.engine->pause(1), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyPaused));
    // A second pause is refused just like the one before start, and neither leaves a message in
    // the list checked at the end.
    EXPECT_EQ(h.engine->pause(1), -1);
    EXPECT_EQ(h.engine->resume(1), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyPlaying, 2));
    // Near the end, so the real-time output completes soon.
    EXPECT_EQ(h.engine->seekTo(h.engine->getDuration() - 200, 0), h.engine->getDuration() - 200);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    // The second kNotifyPlaying comes from resume. The repeated start and the seek during playback
    // add nothing.
    EXPECT_EQ(h.log.messages(), (std::vector<int>{kNotifyPrepared, kNotifyPlaying, kNotifyPaused,
                                                  kNotifyPlaying, kNotifyCompleted}));
    // After completion the position rests exactly at the duration; it does not fall back to 0 as
    // it does after stop.
    EXPECT_EQ(h.engine->getCurrentPosition(), h.engine->getDuration());
}

TEST(Seek, RefusedBeforePreparedAndClampedAfter) {
    EngineHarness h;
    EXPECT_EQ(h.engine->seekTo(500, 0), -1);
    h.engine->setDataSourceAsync(media("tone.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyPrepared));
    int duration = h.engine->getDuration();
    struct Case {
        int64_t asked, answer;
    };
    // A negative position is refused with -1, not clamped to 0, while one past the end is clamped:
    // 99999 answers the duration. The answer is thus the position really taken, and the getter
    // must agree with it at once.
    for (Case c : {Case{0, 0}, Case{1000, 1000}, Case{-5, -1}, Case{99999, duration}}) {
        EXPECT_EQ(h.engine->seekTo(c.asked, 0), c.answer) << c.asked;
        if (c.answer >= 0) {
            EXPECT_EQ(h.engine->getCurrentPosition(), c.answer);
        }
    }
    // Seeking a prepared source does not start it.
    h.engine->stop(0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyStopped));
    // Checked after the stop has been answered, so any sound the seeks had set off would already
    // be here.
    EXPECT_TRUE(h.pcm().empty());
    EXPECT_EQ(h.log.messages(), (std::vector<int>{kNotifyPrepared, kNotifyStopped}));
}

TEST(Seek, WhilePausedStaysPausedAndPlaysOnFromThere) {
    EngineHarness h("silent");
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(media("long.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyPlaying));
    h.engine->pause(1);
    ASSERT_TRUE(h.log.waitForCount(kNotifyPaused));
    // Leaves 300 ms to play, which keeps the real-time run short and gives a known amount of sound
    // to measure.
    int64_t target = h.engine->getDuration() - 300;
    ASSERT_EQ(h.engine->seekTo(target, 0), target);
    EXPECT_EQ(h.engine->getCurrentPosition(), target);
    // Drops what was played before the pause, so the final count covers only sound after the seek.
    // 300 ms at 44100 Hz is 13230 frames of two samples each, with 2205 frames (50 ms) allowed
    // either way.
    h.clearPcm();
    // Nothing moves until resumed: the stop answer is the only news, and the position holds.
    EXPECT_EQ(h.engine->start(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    // Start on a paused source acts like resume: it raises a second kNotifyPlaying and keeps the
    // position that the seek set.
    EXPECT_EQ(h.log.messages(), (std::vector<int>{kNotifyPrepared, kNotifyPlaying, kNotifyPaused,
                                                  kNotifyPlaying, kNotifyCompleted}));
    // Only the last 300 ms were played after the seek.
    EXPECT_NEAR(static_cast<double>(h.pcm().size()) / 2, 0.3 * 44100, 0.05 * 44100);
}

TEST(Seek, PausedSeekRaisesNothing) {
    EngineHarness h("silent");
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(media("long.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyPlaying));
    h.engine->pause(1);
    ASSERT_TRUE(h.log.waitForCount(kNotifyPaused));
    ASSERT_EQ(h.engine->seekTo(5000, 0), 5000);
    // Stop marks the end of the log: anything the seek had raised would stand before
    // kNotifyStopped in the exact list below.
    h.engine->stop(0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyStopped));
    EXPECT_EQ(h.log.messages(),
              (std::vector<int>{kNotifyPrepared, kNotifyPlaying, kNotifyPaused, kNotifyStopped}));
}

TEST(Seek, LandsOnTheAskedSampleOfAWav) {
    EngineHarness h;
    h.engine->setDataSourceAsync(media("tone.wav").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyPrepared));
    ASSERT_EQ(h.engine->seekTo(1500, 0), 1500);
    h.engine->start();
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    std::vector<int16_t> pcm = h.pcm();
    std::string wav = readFile(media("tone.wav"));
    // The file holds 88200 frames, 2 s at 44100 Hz. 1500 ms is frame 1500 * 441 / 10 = 66150,
    // exact in integers, so 22050 frames or 44100 samples must come out.
    const size_t total = 88200, from = 1500 * 441 / 10;
    ASSERT_EQ(pcm.size(), (total - from) * 2);
    // Counts back from the end of the file, four bytes per stereo frame, so the header need not be
    // parsed. This requires the samples to be the last thing in the file.
    const char* data = wav.data() + wav.size() - total * 4;
    EXPECT_EQ(0, std::memcmp(pcm.data(), data + from * 4, pcm.size() * 2));
}

TEST(Completion, StartAgainPlaysFromTheBeginning) {
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(media("tone.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    size_t first = h.pcm().size();
    EXPECT_EQ(h.engine->seekTo(0, 0) >= 0, true);
    EXPECT_EQ(h.engine->start(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted, 2));
    // The buffer is not cleared between the runs, so it must hold about twice the first run; the
    // allowance is 3% of one run.
    EXPECT_NEAR(static_cast<double>(h.pcm().size()), 2.0 * first, first * 0.03);
}

}  // namespace
