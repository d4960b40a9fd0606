// The notice sink the client sets, read by any decoding thread.
#include "notice.h"

#include <atomic>

#include "decoder_api.h"

namespace codecpack {
namespace {

// Set by the client at any time, read by decoding threads. A plain pointer in the library's own memory:
// nothing to tear down when the library is unloaded.
std::atomic<DecNoticeSink> g_sink{nullptr};

}  // namespace

void notice(const std::string& text) {
    if (const DecNoticeSink sink = g_sink.load()) sink(text.c_str());
}

void setNoticeSink(DecNoticeSink sink) { g_sink.store(sink); }

}  // namespace codecpack

extern "C" CODECPACK_EXPORT void rbSetDecNoticeSink(DecNoticeSink sink) { codecpack::setNoticeSink(sink); }
