// What the loopback service answers to one request.
#include "ScriptedReply.h"

#include <cstdlib>

namespace testsupport {

// Builds replies for tests: a fixed status and body, a redirect to a location, or file content
// that can answer a request to resume part-way. Caller's headers go in first, and file() adds its
// range header after them.
ScriptedReply ScriptedReply::text(int status, std::string body, std::vector<std::string> headers) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers = std::move(headers);
    return reply;
}

ScriptedReply ScriptedReply::redirect(std::string location, int status) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers.push_back("Location: " + location);
    reply.body = "moved";
    return reply;
}

ScriptedReply ScriptedReply::file(const RecordedRequest& request, const std::string& content,
                                  std::vector<std::string> headers, bool honourRange) {
    ScriptedReply reply;
    reply.headers = std::move(headers);
    const std::string range = request.header("Range");
    const std::string prefix = "bytes=";
    // A missing or differently written range falls through to the full content. With 10 bytes of
    // content, "bytes=4-" gives status 206, "bytes 4-9/10" and the last 6 bytes.
    if (honourRange && range.compare(0, prefix.size(), prefix) == 0) {
        const size_t from = std::strtoull(range.c_str() + prefix.size(), nullptr, 10);
        // Offsets count from 0, so one equal to the size is already past the end. Empty content
        // always lands here, which keeps size() - 1 below from wrapping round.
        if (from >= content.size()) {
            reply.status = 416;
            reply.headers.push_back("Content-Range: bytes */" + std::to_string(content.size()));
            return reply;
        }
        reply.status = 206;
        reply.headers.push_back("Content-Range: bytes " + std::to_string(from) + "-" +
                                std::to_string(content.size() - 1) + "/" + std::to_string(content.size()));
        reply.body = content.substr(from);
        return reply;
    }
    reply.body = content;
    return reply;
}

}  // namespace testsupport
