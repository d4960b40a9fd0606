// FFmpeg's log, and the notices of the decoder library, routed into the engine's: FFmpeg's warnings and
// worse become engine log lines, each kind of message said at most once a minute, so neither library
// writes to the terminal of its own accord.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

namespace trill::ffmpeglog {

using Sink = std::function<void(const std::string&)>;

// Lines go to the sink attached last and not yet detached; with none, they are dropped. Any thread.
// The ticket is never 0.
uint64_t attach(Sink sink);
// Waits for a line being said to the sink to finish: after it returns the sink is never called again.
void detach(uint64_t ticket);

using SetCallback = void (*)(void (*)(void*, int, const char*, va_list));
// Makes `callback` FFmpeg's log callback through av_log_set_callback, before any other FFmpeg call.
void install(SetCallback setCallback);

// A line of a library the engine binds, said as FFmpeg's are: held back when a line of the same kind
// was said less than a minute ago (the next one then tells how many), else to the sink attached last.
void sayOfKind(const std::string& kind, std::string line);

// What FFmpeg is given as its log callback (av_log_set_callback): `context` is FFmpeg's object (its
// first member points to its class) or null, `level` an AV_LOG_ level.
void callback(void* context, int level, const char* format, va_list arguments);

// Tests: the clock that spaces repeats (null: the steady clock), and forgetting what was said.
void setClockForTests(std::chrono::steady_clock::time_point (*now)());
void resetForTests();
// Tests: installs the callback again when it was installed before. A test process may also hold the
// engine's shared library, whose own copy of this callback then replaced ours in FFmpeg.
void reinstallForTests();

}  // namespace trill::ffmpeglog
