// Debugger output sink with a capture for tests.
#include "WinDebug.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "WinUtf.h"

namespace {

struct Sink {
    std::mutex mutex;
    std::atomic<bool> capturing{false};
    std::vector<std::string> messages;
    bool toStderr = [] {
        const char* v = std::getenv("CORVO_DEBUG_OUTPUT");
        return v && std::strcmp(v, "1") == 0;
    }();
};

Sink& sink() {
    static Sink* s = new Sink;  // never destroyed: worker threads may still write during exit
    return *s;
}

void write(std::string text) {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    if (s.toStderr) std::fputs(text.c_str(), stderr);
    if (s.capturing) s.messages.push_back(std::move(text));
}

}  // namespace

void OutputDebugStringA(const char* text) { write(text ? text : ""); }

void OutputDebugStringW(const wchar_t* text) {
    // Nobody reads the output in a normal run: no conversion then.
    if (!IsDebuggerPresent()) return;
    write(text ? plat::wideToUtf8(text) : std::string());
}

BOOL IsDebuggerPresent() {
    const Sink& s = sink();
    return s.toStderr || s.capturing;
}

namespace plat::debug {

void startCapture() {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    s.capturing = true;
    s.messages.clear();
}

void stopCapture() {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    s.capturing = false;
    s.messages.clear();
}

std::vector<std::string> captured() {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    return s.messages;
}

bool capturedContains(const std::string& text) {
    for (const auto& m : captured())
        if (m.find(text) != std::string::npos) return true;
    return false;
}

namespace {
std::atomic<void (*)(const std::wstring&)> g_problemSink{nullptr};
}  // namespace

void problem(const std::wstring& text) {
    if (auto* sink = g_problemSink.load()) {
        // The program's log also writes to the debugger output.
        sink(text);
        return;
    }
    OutputDebugStringW(text.c_str());
}

void setProblemSink(void (*sink)(const std::wstring& text)) { g_problemSink.store(sink); }

}  // namespace plat::debug
