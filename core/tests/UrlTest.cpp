// Tests of the URL helpers: splitting, query parsing, form encoding and decoding.
#include <gtest/gtest.h>

#include <memory>

#include "UrlCodec.h"
#include "UrlParser.h"

namespace {

// Checks the URL helpers with tables of inputs and exact results, odd and broken input included.
// Splitting cuts a URL into substrings and leaves a missing part empty; the query text can then be
// broken into a map of keys and values. The codec tests pin down form encoding in both directions
// and end with a round trip over the byte values from 1 to 255. The helpers are called directly,
// with no fixture and no state shared between tests.
struct ParseCase {
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
};

TEST(UrlParser, SplitsUrlsIntoPlainSubstrings) {
    const ParseCase cases[] = {
        {"http://music.example.com:8080/a/b.html?x=1&y=2#top", "http", "music.example.com", "8080",
         "/a/b.html", "x=1&y=2", "top"},
        // A "#" before any "?" stays in the path.
        {"http://h/p/q#frag", "http", "h", "", "/p/q#frag", "", ""},
        {"raraduri://gatu/send?api=x&ticket=7", "raraduri", "gatu", "", "/send", "api=x&ticket=7", ""},
        {"no-colon-here", "", "", "", "", "", ""},
        {"mailto:someone", "mailto", "", "", "", "", ""},  // a scheme without "//" gives only the scheme
        {"/host/path?q", "", "host", "", "/path", "q", ""},
        {"   http://h?only=query", "http", "h", "", "", "only=query", ""},
        {"http://h:99", "http", "h", "99", "", "", ""},
        {"http://h:99?q#f", "http", "h", "99", "", "q", "f"},
        {"", "", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // The caller owns the returned object. Even an empty URL or one without a colon gives an
        // object, with its parts empty.
        std::unique_ptr<UrlParser> p(parseUrl(c.url));
        // The input is kept as it came: the leading spaces of one row are still here, though they
        // are skipped for the scheme.
        EXPECT_EQ(p->url, c.url);
        EXPECT_EQ(p->scheme, c.scheme) << c.url;
        EXPECT_EQ(p->host, c.host) << c.url;
        EXPECT_EQ(p->port, c.port) << c.url;
        EXPECT_EQ(p->path, c.path) << c.url;
        EXPECT_EQ(p->query, c.query) << c.url;
        EXPECT_EQ(p->fragment, c.fragment) << c.url;
    }
}

TEST(UrlQuery, SplitsPairsAndCountsWhatItHandsOver) {
    struct Case {
        const char* query;
        bool skipEmpty;
        // How many pairs were handed over, not the size of the map: "x=1&&x=2" counts 2 but leaves
        // one key. It is -1 when the query is empty or blank.
        int32_t count;
        std::map<std::string, std::string> pairs;
    };
    // The first text has four segments. With skipEmpty, "b=" goes for its empty value and "=2" and
    // "plain" for their empty keys, which leaves one. A segment without "=" is a value with an
    // empty key, and in "a=b=c" the pair is the last two parts.
    const Case cases[] = {
        {"a=1&b=&=2&plain", true, 1, {{"a", "1"}}},
        {"a=1&b=&=2&plain", false, 4, {{"a", "1"}, {"b", ""}, {"", "plain"}}},  // "plain" replaces "=2"
        {"", true, -1, {}},
        {"   ", true, -1, {}},
        {"a=b=c", true, 1, {{"b", "c"}}},
        {"x=1&&x=2", true, 2, {{"x", "2"}}},  // the empty segment is never handed over; a later key wins
        {"  k=v", true, 1, {{"k", "v"}}},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> got;
        EXPECT_EQ(parseQueryToMap(got, c.query, c.skipEmpty), c.count) << c.query;
        EXPECT_EQ(got, c.pairs) << c.query;
    }
}

TEST(UrlCodec, EncodesInFormStyle) {
    const std::pair<std::string, std::string> cases[] = {
        {"a b", "a+b"},         {"~", "%7E"}, {"Az09_-*.", "Az09_-*."}, {"\xE6\xAD\x8C", "%E6%AD%8C"},
        {"a/b:c", "a%2Fb%3Ac"}, {"", ""},
    };
    // Form style turns a space into "+", leaves "*", "-", "." and "_" alone, escapes "~", and
    // writes hex digits in upper case. Text beyond ASCII is escaped byte by byte.
    for (const auto& [in, want] : cases) EXPECT_EQ(urlEncode(in), want) << in;
}

TEST(UrlCodec, DecodesAndLeavesMalformedEscapesAlone) {
    const std::pair<std::string, std::string> cases[] = {
        {"a+b", "a b"},
        {"%2f%2F", "//"},
        {"100%", "100%"},
        {"%zz", "%zz"},
        {"%4", "%4"},
        {"ab%00cd", "ab"},
        {std::string("ab\0cd", 5), "ab"},
        {"%E6%AD%8C", "\xE6\xAD\x8C"},
    };
    // A "%" without two hex digits after it is kept as text. A NUL ends the result whether it was
    // escaped or stood in the input, so both forms give "ab".
    for (const auto& [in, want] : cases) EXPECT_EQ(urlDecode(in), want) << in;
    // Every byte survives a round trip except the terminator.
    std::string all;
    // Starts at 1 because decoding would stop at a zero byte.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(urlDecode(urlEncode(all)), all);
}

TEST(UrlCodec, HexPairs) {
    char out[2];
    byteToHex(out, 0xAF);
    // Two digits are written and no terminator, so the length has to be given.
    EXPECT_EQ(std::string(out, 2), "AF");
    EXPECT_EQ(hexPairToByte("aF"), 0xAF);
    EXPECT_EQ(hexPairToByte("09"), 0x09);
}

}  // namespace
