// A stand-in audio engine for the tests of the code that drives one: records every call with its
// arguments, answers with configurable results, and raises notifications from a thread of its own, in
// order, either when a test says so or, in auto mode, the way a well-behaved engine would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IRBMediaPlayer.h"

namespace testsupport {

class ScriptedEngine : public IRBMediaPlayer {
public:
    struct Call {
        std::string operation;          // "setDataSourceAsync", "seekTo", ...
        std::vector<std::string> args;  // in call order, as text (UUIDs in their usual text form)
    };

    ScriptedEngine();
    ~ScriptedEngine() override;
    ScriptedEngine(const ScriptedEngine&) = delete;
    ScriptedEngine& operator=(const ScriptedEngine&) = delete;

    // Auto mode: setDataSourceAsync -> 1, start/resume -> 2, pause -> 4, stop -> 9.
    void setAutoAnswer(bool on);
    void setSeekResult(int64_t result);  // default: the position asked for
    void setDuration(int ms);
    void setPosition(int64_t ms);
    void setCreateEffectResult(int result);  // default: 1

    // Queues a notification; the notifier thread delivers it after those queued before.
    void raise(int message, int first = 0, int second = 0);
    void complete() { raise(trill::kNotifyCompleted); }
    // Waits until everything queued has been delivered and the observer has returned.
    bool waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::vector<Call> calls() const;
    std::vector<Call> calls(const std::string& operation) const;
    bool waitForCall(const std::string& operation, size_t times = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void clearCalls();
    IRBMediaPlayerObserver* observer() const;

    int init(const char* workDir) override;
    void setObserver(IRBMediaPlayerObserver* observer) override;
    int setCacheFile(const char* utf8Path) override;
    int setDataSourceAsync(const char* utf8Source, int flags) override;
    int start() override;
    int pause(int flag) override;
    int resume(int flag) override;
    int stop(int flag) override;
    int64_t seekTo(int64_t ms, int mode) override;
    int64_t getCurrentPosition() override;
    int getDuration() override;
    int setVolume(int left, int right) override;
    int createEffect(const RBEffectUuid& id) override;
    int setEffectParameter(const RBEffectUuid& id, const void* param, int paramSize, const void* value,
                           int valueSize) override;
    int enableEffect(const RBEffectUuid& id) override;
    int resetEffect(const RBEffectUuid& id) override;

    static std::string uuidText(const RBEffectUuid& id);

private:
    void record(std::string operation, std::vector<std::string> args);
    void answer(int message);
    void run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::deque<int> pendingMessages_;
    std::deque<std::pair<int, int>> pendingArgs_;
    bool delivering_ = false;
    bool quit_ = false;
    bool auto_ = false;
    bool seekResultSet_ = false;
    int64_t seekResult_ = 0;
    int duration_ = 0;
    int64_t position_ = 0;
    int createEffectResult_ = 1;
    IRBMediaPlayerObserver* observer_ = nullptr;
    std::thread thread_;
};

}  // namespace testsupport
