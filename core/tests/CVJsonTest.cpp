// JSON member readers: every type a reply may carry, and values that are not objects.
#include <gtest/gtest.h>

#include <string>

#include "CVJson.h"

namespace {

// Runs the string, integer and boolean readers over the same member "m" of each sample, so a row
// states what the matching reader returns and what the other two fall back to: empty text, 0 or
// false. Samples without a usable "m", broken JSON among them, must give all three fallbacks.
struct MemberCase {
    const char* name;
    const char* json;  // the member "m" of an object, or the whole value
    std::string text;
    int64_t integer;
    bool flag;
};

TEST(CVJsonMembers, ReadEachTypeAsTheReadersPromise) {
    const MemberCase cases[] = {
        {"string", R"({"m":"12"})", "12", 0, false},
        {"int32", R"({"m":-7})", "-7", -7, false},
        {"int64", R"({"m":9007199254740993})", "9007199254740993", 9007199254740993LL, false},
        {"uint64 beyond int64", R"({"m":18446744073709551615})", "18446744073709551615", 0, false},
        {"double", R"({"m":1.5})", "", 0, false},
        {"true", R"({"m":true})", "", 0, true},
        {"false", R"({"m":false})", "", 0, false},
        {"string true", R"({"m":"true"})", "true", 0, false},
        {"null", R"({"m":null})", "", 0, false},
        {"object", R"({"m":{"x":1}})", "", 0, false},
        {"array", R"({"m":[1]})", "", 0, false},
        {"missing", R"({"n":1})", "", 0, false},
        {"root array", R"([{"m":1}])", "", 0, false},
        {"root string", R"("m")", "", 0, false},
        {"not json", R"({"m":)", "", 0, false},
    };
    for (const MemberCase& c : cases) {
        SCOPED_TRACE(c.name);
        const rapidjson::Document doc = parseJson(c.json);
        EXPECT_EQ(getJsonString(doc, "m"), c.text);
        // The int64 sample 9007199254740993 is 2^53 + 1, which a double cannot hold, so a reader
        // going through floating point would fail here.
        EXPECT_EQ(getJsonInt64(doc, "m"), c.integer);
        EXPECT_EQ(getJsonBool(doc, "m"), c.flag);
    }
}

TEST(CVJsonMembers, StringsKeepEmbeddedZeroBytesAndUtf8) {
    const rapidjson::Document doc = parseJson(R"({"m":"a\u0000b \u6b4c"})");
    // The explicit length keeps the constructor from stopping at the zero byte: a, zero, b, space
    // and three UTF-8 bytes make 7.
    EXPECT_EQ(getJsonString(doc, "m"), std::string("a\0b \xe6\xad\x8c", 7));
}

}  // namespace
