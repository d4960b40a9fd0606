// What the loopback service answers to one request.
#include "ScriptedReply.h"

#include <algorithm>
#include <cstdlib>

namespace testsupport {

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
    if (honourRange && range.compare(0, prefix.size(), prefix) == 0) {
        // "bytes=N-", "bytes=N-M" (M past the end is the end) or "bytes=-N" (the last N bytes); a list
        // of ranges is answered with its first.
        const std::string bounds = range.substr(prefix.size(), range.find(',') - prefix.size());
        const size_t dash = bounds.find('-');
        const std::string first = bounds.substr(0, dash);
        const std::string last = dash == std::string::npos ? std::string() : bounds.substr(dash + 1);
        const bool digits = first.find_first_not_of("0123456789") == std::string::npos &&
                            last.find_first_not_of("0123456789") == std::string::npos &&
                            dash != std::string::npos && !(first.empty() && last.empty());
        size_t from = 0, to = content.empty() ? 0 : content.size() - 1;
        if (digits && first.empty()) {
            const size_t count = std::strtoull(last.c_str(), nullptr, 10);
            from = count >= content.size() ? 0 : content.size() - count;
        } else if (digits) {
            from = std::strtoull(first.c_str(), nullptr, 10);
            if (!last.empty()) to = std::min<size_t>(to, std::strtoull(last.c_str(), nullptr, 10));
        }
        if (!digits || from >= content.size() || from > to) {
            reply.status = 416;
            reply.headers.push_back("Content-Range: bytes */" + std::to_string(content.size()));
            return reply;
        }
        reply.status = 206;
        reply.headers.push_back("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) +
                                "/" + std::to_string(content.size()));
        reply.body = content.substr(from, to - from + 1);
        return reply;
    }
    reply.body = content;
    return reply;
}

}  // namespace testsupport
