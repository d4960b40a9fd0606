// The scripted engine: calls are recorded under one lock; notifications leave from a single thread
// with no lock held, so an observer may call back into the engine, as it may with the real one.
#include "ScriptedEngine.h"

#include <cstdio>
#include <cstring>

namespace testsupport {

// Recorded operations store their name and arguments as text, then return a preset result or a
// plain success value; those with a matching notification queue it through answer() and raise()
// while auto mode is on. run(), on thread_, takes queued entries one at a time and hands them to
// the observer set at that moment. One condition variable, changed_, serves the notifier thread,
// waitIdle(), waitForCall() and setObserver(), so wake-ups use notify_all and each waiter tests
// its own condition. thread_ is declared last in the class: the mutex, queues and flags exist
// before run() starts.
ScriptedEngine::ScriptedEngine() : thread_([this] { run(); }) {}

ScriptedEngine::~ScriptedEngine() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    // Waits for a callback in progress to return; notifications still queued are dropped. A thread
    // can't join itself, so the engine must not be destroyed from inside OnNotify.
    thread_.join();
}

std::string ScriptedEngine::uuidText(const RBEffectUuid& id) {
    // The usual text form takes 8+4+4+4+12 digits and 4 dashes, 36 characters, and the terminator
    // makes 37.
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%02x%02x%02x%02x%02x%02x", id.timeLow, id.timeMid,
                  id.timeHiAndVersion, id.clockSeq, id.node[0], id.node[1], id.node[2], id.node[3],
                  id.node[4], id.node[5]);
    return text;
}

void ScriptedEngine::setAutoAnswer(bool on) {
    std::lock_guard lock(mutex_);
    auto_ = on;
}

void ScriptedEngine::setSeekResult(int64_t result) {
    std::lock_guard lock(mutex_);
    // A flag of its own marks the result as set, so 0 or a negative number can be scripted too.
    // Until then seekTo(1500, 0) returns 1500.
    seekResultSet_ = true;
    seekResult_ = result;
}

void ScriptedEngine::setDuration(int ms) {
    std::lock_guard lock(mutex_);
    duration_ = ms;
}

void ScriptedEngine::setPosition(int64_t ms) {
    std::lock_guard lock(mutex_);
    position_ = ms;
}

void ScriptedEngine::setCreateEffectResult(int result) {
    std::lock_guard lock(mutex_);
    createEffectResult_ = result;
}

void ScriptedEngine::raise(int message, int first, int second) {
    {
        std::lock_guard lock(mutex_);
        // The two queues are matched by position, so both are pushed under one lock; otherwise
        // run() could find a message without its arguments.
        pendingMessages_.push_back(message);
        pendingArgs_.emplace_back(first, second);
    }
    changed_.notify_all();
}

bool ScriptedEngine::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // run() removes an entry before calling the observer, so an empty queue alone could mean that
    // the last callback is still running. Returns false on timeout, which is also how a wait made
    // from inside OnNotify ends, since delivering_ stays true there.
    return changed_.wait_for(lock, timeout, [this] { return pendingMessages_.empty() && !delivering_; });
}

std::vector<ScriptedEngine::Call> ScriptedEngine::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<ScriptedEngine::Call> ScriptedEngine::calls(const std::string& operation) const {
    std::vector<Call> result;
    // calls() returns a copy, so moving entries out of it leaves the record intact, and the
    // filtering runs without the lock.
    for (Call& call : calls())
        if (call.operation == operation) result.push_back(std::move(call));
    return result;
}

bool ScriptedEngine::waitForCall(const std::string& operation, size_t times,
                                 std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The whole record is counted again at each wake-up, so calls made before the wait count as
    // well, back to the last clearCalls(). Asking for 0 times succeeds at once.
    return changed_.wait_for(lock, timeout, [&] {
        size_t seen = 0;
        for (const Call& call : calls_) seen += call.operation == operation;
        return seen >= times;
    });
}

void ScriptedEngine::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

IRBMediaPlayerObserver* ScriptedEngine::observer() const {
    std::lock_guard lock(mutex_);
    return observer_;
}

void ScriptedEngine::record(std::string operation, std::vector<std::string> args) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::move(operation), std::move(args)});
    }
    // Wakes waitForCall(), which counts the new entry.
    changed_.notify_all();
}

void ScriptedEngine::answer(int message) {
    bool on;
    {
        std::lock_guard lock(mutex_);
        on = auto_;
    }
    // raise() takes mutex_ itself and the mutex is not recursive, so the flag is copied out and
    // the lock released first.
    if (on) raise(message);
}

// Holds the lock except while wait() sleeps and while the observer runs.
void ScriptedEngine::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || !pendingMessages_.empty(); });
        // Tested before the queue is read, so shutdown doesn't wait for a backlog to be delivered.
        if (quit_) return;
        int message = pendingMessages_.front();
        auto [first, second] = pendingArgs_.front();
        pendingMessages_.pop_front();
        pendingArgs_.pop_front();
        IRBMediaPlayerObserver* observer = observer_;
        // Set in the same locked stretch that copies the observer pointer: a setObserver() on
        // another thread either comes first and is seen here, or finds the flag set and waits for
        // the callback to end.
        delivering_ = true;
        lock.unlock();
        if (observer) observer->OnNotify(message, first, second, 0);
        lock.lock();
        delivering_ = false;
        // Wakes waitIdle() and setObserver(), which wait for delivering_ to clear.
        changed_.notify_all();
    }
}

int ScriptedEngine::init(const char* workDir) {
    record("init", {workDir ? workDir : ""});
    return 0;
}

void ScriptedEngine::setObserver(IRBMediaPlayerObserver* observer) {
    {
        // As the real engine: once this returns on another thread, the old observer is not called any more.
        std::unique_lock lock(mutex_);
        observer_ = observer;
        // An observer that replaces or removes itself from OnNotify is on the notifier thread,
        // where delivering_ can't clear until it returns; waiting there would never end.
        if (std::this_thread::get_id() != thread_.get_id())
            changed_.wait(lock, [this] { return !delivering_; });
    }
    // Recorded outside the block because record() locks mutex_ again, and after the wait, so the
    // entry appears once the change is complete.
    record("setObserver", {observer ? "observer" : "null"});
}

int ScriptedEngine::setCacheFile(const char* utf8Path) {
    record("setCacheFile", {utf8Path ? utf8Path : ""});
    return 0;
}

int ScriptedEngine::setDataSourceAsync(const char* utf8Source, int flags) {
    record("setDataSourceAsync", {utf8Source ? utf8Source : "", std::to_string(flags)});
    // Comes after record(), so an observer reacting to the notification already finds the call in
    // the record.
    answer(trill::kNotifyPrepared);
    return 0;
}

int ScriptedEngine::start() {
    record("start", {});
    answer(trill::kNotifyPlaying);
    return 0;
}

int ScriptedEngine::pause(int flag) {
    record("pause", {std::to_string(flag)});
    answer(trill::kNotifyPaused);
    return 0;
}

int ScriptedEngine::resume(int flag) {
    record("resume", {std::to_string(flag)});
    answer(trill::kNotifyPlaying);
    return 0;
}

int ScriptedEngine::stop(int flag) {
    record("stop", {std::to_string(flag)});
    answer(trill::kNotifyStopped);
    return 0;
}

int64_t ScriptedEngine::seekTo(int64_t ms, int mode) {
    record("seekTo", {std::to_string(ms), std::to_string(mode)});
    std::lock_guard lock(mutex_);
    return seekResultSet_ ? seekResult_ : ms;
}

int64_t ScriptedEngine::getCurrentPosition() {
    std::lock_guard lock(mutex_);
    return position_;
}

int ScriptedEngine::getDuration() {
    std::lock_guard lock(mutex_);
    return duration_;
}

int ScriptedEngine::setVolume(int left, int right) {
    record("setVolume", {std::to_string(left), std::to_string(right)});
    return 0;
}

int ScriptedEngine::createEffect(const RBEffectUuid& id) {
    record("createEffect", {uuidText(id)});
    std::lock_guard lock(mutex_);
    return createEffectResult_;
}

int ScriptedEngine::setEffectParameter(const RBEffectUuid& id, const void* param, int paramSize,
                                       const void* value, int valueSize) {
    int32_t paramId = 0;
    int16_t paramValue = 0;
    // The bytes are copied only when the size is exactly that of the local variable. Otherwise the
    // number stays 0 and the recorded size tells the cases apart: a 2-byte param is recorded as
    // "0", "2".
    if (param && paramSize == 4) std::memcpy(&paramId, param, 4);
    if (value && valueSize == 2) std::memcpy(&paramValue, value, 2);
    record("setEffectParameter", {uuidText(id), std::to_string(paramId), std::to_string(paramSize),
                                  std::to_string(paramValue), std::to_string(valueSize)});
    return 0;
}

int ScriptedEngine::enableEffect(const RBEffectUuid& id) {
    record("enableEffect", {uuidText(id)});
    return 0;
}

int ScriptedEngine::resetEffect(const RBEffectUuid& id) {
    record("resetEffect", {uuidText(id)});
    return 0;
}

}  // namespace testsupport
