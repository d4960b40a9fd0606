// What the loopback service answers to one request.
#include "ScriptedReply.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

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

namespace {

// One element of a Range field's list, as written: "first-last", "first-" or "-suffix".
struct RangeSpec {
    std::optional<uint64_t> first;
    std::optional<uint64_t> last;  // with no first: the suffix length
};

// A run of digits; numbers past what 64 bits hold read as the largest (a position past any content).
std::optional<uint64_t> digitsValue(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        const auto digit = static_cast<uint64_t>(c - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The list of a Range field (HTTP semantics, byte ranges): the unit "bytes" in any letter case, "=", then
// elements separated by commas with blanks around them (empty elements are passed over). Nothing when
// the field cannot be read: another unit, or an element that is no byte range (a last position before
// the first is one).
std::optional<std::vector<RangeSpec>> readRanges(std::string_view field) {
    const size_t equals = field.find('=');
    if (equals != 5 || strncasecmp(field.data(), "bytes", 5) != 0) return std::nullopt;
    std::vector<RangeSpec> specs;
    std::string_view rest = field.substr(equals + 1);
    for (;;) {
        const size_t comma = rest.find(',');
        const std::string_view element = trimmedBlanks(rest.substr(0, comma));
        if (!element.empty()) {
            const size_t dash = element.find('-');
            if (dash == std::string_view::npos) return std::nullopt;
            const std::string_view first = element.substr(0, dash);
            const std::string_view last = element.substr(dash + 1);
            RangeSpec spec;
            if (!first.empty() && !(spec.first = digitsValue(first))) return std::nullopt;
            if (!last.empty() && !(spec.last = digitsValue(last))) return std::nullopt;
            if (!spec.first && !spec.last) return std::nullopt;
            if (spec.first && spec.last && *spec.last < *spec.first) return std::nullopt;
            specs.push_back(spec);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (specs.empty()) return std::nullopt;
    return specs;
}

// More parts than this in one answer, or parts that overlap, and the whole content is sent instead: a
// list of many small or overlapping ranges costs far more to send in parts than the content itself.
constexpr size_t kMostParts = 16;

bool isContentType(const std::string& line) { return strncasecmp(line.c_str(), "Content-Type:", 13) == 0; }

}  // namespace

ScriptedReply ScriptedReply::file(const RecordedRequest& request, const std::string& content,
                                  std::vector<std::string> headers, bool honourRange) {
    ScriptedReply reply;
    reply.headers = std::move(headers);
    const auto whole = [&reply, &content] {
        reply.body = content;
        return reply;
    };
    const size_t length = content.size();
    // A field sent twice, or one that cannot be read, is ignored as the standard asks; so is any range of
    // an empty content, which has no bytes to give.
    const size_t fields =
        std::count_if(request.headerLines.begin(), request.headerLines.end(),
                      [](const std::string& line) { return strncasecmp(line.c_str(), "Range:", 6) == 0; });
    if (!honourRange || fields != 1 || length == 0) return whole();
    const std::optional<std::vector<RangeSpec>> specs = readRanges(request.header("Range"));
    if (!specs) return whole();
    // The ranges that hold at least one byte of the content, in the order asked, as [first, last].
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    for (const RangeSpec& spec : *specs) {
        if (!spec.first) {
            if (*spec.last == 0) continue;
            parts.emplace_back(length - std::min<uint64_t>(*spec.last, length), length - 1);
        } else if (*spec.first < length) {
            parts.emplace_back(*spec.first, std::min<uint64_t>(spec.last.value_or(UINT64_MAX), length - 1));
        }
    }
    if (parts.empty()) {
        reply.status = 416;
        reply.headers.push_back("Content-Range: bytes */" + std::to_string(length));
        return reply;
    }
    const auto rangeText = [length](const std::pair<uint64_t, uint64_t>& part) {
        return "bytes " + std::to_string(part.first) + "-" + std::to_string(part.second) + "/" +
               std::to_string(length);
    };
    if (parts.size() == 1) {
        reply.status = 206;
        reply.headers.push_back("Content-Range: " + rangeText(parts[0]));
        reply.body = content.substr(parts[0].first, parts[0].second - parts[0].first + 1);
        return reply;
    }
    std::vector<std::pair<uint64_t, uint64_t>> sorted = parts;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i].first <= sorted[i - 1].second) return whole();
    if (parts.size() > kMostParts) return whole();

    // Several ranges: one multipart/byteranges body, a part per range in the order asked, each with the
    // content's type and its own Content-Range. The boundary is one that no part holds.
    std::string type;
    const auto typeLine = std::find_if(reply.headers.begin(), reply.headers.end(), isContentType);
    if (typeLine != reply.headers.end()) {
        type = std::string(trimmedBlanks(std::string_view(*typeLine).substr(13)));
        reply.headers.erase(typeLine);
    }
    std::string boundary = "corvo-byteranges";
    for (int n = 0; content.find("--" + boundary) != std::string::npos; ++n)
        boundary = "corvo-byteranges-" + std::to_string(n);
    std::string body;
    for (const auto& part : parts) {
        body += "--" + boundary + "\r\n";
        if (!type.empty()) body += "Content-Type: " + type + "\r\n";
        body += "Content-Range: " + rangeText(part) + "\r\n\r\n";
        body.append(content, part.first, part.second - part.first + 1);
        body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    reply.status = 206;
    reply.headers.push_back("Content-Type: multipart/byteranges; boundary=" + boundary);
    reply.body = std::move(body);
    return reply;
}

}  // namespace testsupport
