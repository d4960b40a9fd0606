// The URL splitter: scans the text once and keeps each part as a plain substring.
#include "UrlParser.h"

namespace {

// Position of the first character of `stops` at or after `from`, or the text's length.
size_t scanTo(const std::string& text, size_t from, const char* stops) {
    const size_t at = text.find_first_of(stops, from);
    return at == std::string::npos ? text.size() : at;
}

}  // namespace

void UrlParser::parse() {
    const std::string& u = url;
    const size_t n = u.size();
    size_t pos = 0;
    while (pos < n && u[pos] == ' ') ++pos;

    if (pos >= n || u[pos] != '/') {
        const size_t colon = u.find(':', pos);
        if (colon == std::string::npos) return;
        scheme = u.substr(pos, colon - pos);
        if (n - colon < 3 || u[colon + 1] != '/') return;
        pos = colon + 2;
    }
    if (pos >= n || u[pos] != '/') return;
    ++pos;

    size_t end = scanTo(u, pos, ":/?");
    host = u.substr(pos, end - pos);
    if (end == n) return;
    if (u[end] == ':') {
        pos = end + 1;
        end = scanTo(u, pos, "/?");
        port = u.substr(pos, end - pos);
        if (end == n) return;
    }
    if (u[end] == '/') {
        pos = end;
        end = scanTo(u, pos, "?");
        path = u.substr(pos, end - pos);
        if (end == n) return;
    }
    pos = end + 1;  // past the "?"
    end = scanTo(u, pos, "#");
    query = u.substr(pos, end - pos);
    if (end < n) fragment = u.substr(end + 1);
}

UrlParser* parseUrl(const std::string& url) {
    auto* parser = new UrlParser(url);
    parser->parse();
    return parser;
}
