// FFmpeg's process-wide log callback and the line filter it shares with the other libraries the engine
// binds: filters by level, holds back repeats of a message for a minute, and hands the line to the
// engine that attached last.
#include "FFmpegLog.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace trill::ffmpeglog {

namespace {

// The same message from the same kind of object is said once in this span; the next one after it
// tells how many were held back meanwhile.
constexpr std::chrono::seconds kRepeatSpan{60};
// Past this many kinds of message the memory of them is dropped (a stream that varies its text).
constexpr size_t kMaxKinds = 256;

struct Kind {
    std::chrono::steady_clock::time_point said;
    uint64_t heldBack = 0;
};

struct State {
    std::mutex mutex;
    std::vector<std::pair<uint64_t, Sink>> sinks;
    uint64_t nextTicket = 1;
    std::map<std::string, Kind> kinds;
    std::chrono::steady_clock::time_point (*now)() = nullptr;
    SetCallback setCallback = nullptr;
};

State& state() {
    static State* s = new State;  // never destroyed: FFmpeg may log from a thread that outlives main
    return *s;
}

const char* levelName(int level) {
    if (level <= AV_LOG_FATAL) return "fatal";
    if (level <= AV_LOG_ERROR) return "error";
    return "warning";
}

// The object's kind as FFmpeg names it ("mp3", "mjpeg"), or "ffmpeg".
std::string itemName(void* context) {
    if (!context) return "ffmpeg";
    const AVClass* cls = *static_cast<const AVClass* const*>(context);
    if (!cls) return "ffmpeg";
    const char* name = cls->item_name ? cls->item_name(context) : cls->class_name;
    return name ? name : "ffmpeg";
}

}  // namespace

void install(SetCallback setCallback) {
    if (!setCallback) return;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.setCallback = setCallback;
    }
    setCallback(&callback);
}

uint64_t attach(Sink sink) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const uint64_t ticket = s.nextTicket++;
    s.sinks.emplace_back(ticket, std::move(sink));
    return ticket;
}

void detach(uint64_t ticket) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.sinks, [ticket](const auto& entry) { return entry.first == ticket; });
}

void callback(void* context, int level, const char* format, va_list arguments) {
    level &= 0xFF;  // newer versions carry colour bits above the level
    if (level > AV_LOG_WARNING || !format) return;
    char text[1024];
    const int length = std::vsnprintf(text, sizeof(text), format, arguments);
    if (length <= 0) return;
    std::string message(text, std::min<size_t>(static_cast<size_t>(length), sizeof(text) - 1));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    if (message.empty()) return;

    const std::string name = itemName(context);
    // Keyed by the format, not the text: numbers in a message (offsets, sizes) do not make it new.
    sayOfKind("ffmpeg\n" + name + '\n' + format,
              "trill: ffmpeg " + std::string(levelName(level)) + " from " + name + ": " + message);
}

void sayOfKind(const std::string& kindKey, std::string line) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const auto now = s.now ? s.now() : std::chrono::steady_clock::now();
    if (s.kinds.size() >= kMaxKinds) s.kinds.clear();
    const auto [kind, first] = s.kinds.try_emplace(kindKey, Kind{now, 0});
    if (!first) {
        if (now - kind->second.said < kRepeatSpan) {
            ++kind->second.heldBack;
            return;
        }
        kind->second.said = now;
    }
    if (kind->second.heldBack > 0) {
        line += " (" + std::to_string(kind->second.heldBack) + " more like it held back)";
        kind->second.heldBack = 0;
    }
    // Said under the lock, so a sink that detaches is never called afterwards. With no engine to tell,
    // the line is dropped: a library never writes to the terminal of its own accord.
    if (!s.sinks.empty()) s.sinks.back().second(line);
}

void setClockForTests(std::chrono::steady_clock::time_point (*now)()) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.now = now;
}

void resetForTests() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.kinds.clear();
    s.now = nullptr;
}

void reinstallForTests() {
    SetCallback setCallback;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        setCallback = s.setCallback;
    }
    install(setCallback);
}

}  // namespace trill::ffmpeglog
