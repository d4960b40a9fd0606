// Wire form: URL encoding, host choice, GET and POST URLs with the form body, and the header lines.
#include <gtest/gtest.h>

#include <set>

#include "GatuTestFixtures.h"
#include "request/RequestAssembly.h"

namespace {

// Compares the text that request assembly produces with literal expected strings: encoded
// components, hosts, URLs, form bodies and header lines. Results depend on the global
// configuration and the registered sessions, so the fixture clears these before each test, and the
// header table clears them again before each case. The pieces build on each other: the encoder
// serves parameters, data and header values, and the chosen host goes into both URL forms.
const char kContentType[] = "Content-Type: application/x-www-form-urlencoded;charset=utf-8";

class RequestAssemblyTest : public ::testing::Test {
protected:
    void SetUp() override { gatu_test::ConfigGuard::clear(); }
    gatu_test::ConfigGuard guard_;
};

// Letters, digits and "-_.~" pass unchanged and a space becomes "+". Every other byte becomes "%"
// and two upper-case hex digits, so a character of three UTF-8 bytes gives three escapes. The
// entry with a zero byte is built with an explicit length, as a plain literal would end at that
// byte.
TEST(RequestAssemblyEncoding, UrlComponentTable) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a b~c*", "a+b~c%2A"},
        {"{\"k\":1}", "%7B%22k%22%3A1%7D"},
        {"AZaz09-_.~", "AZaz09-_.~"},
        {"\xE4\xBD\xA0", "%E4%BD%A0"},
        {"&=#%+,/", "%26%3D%23%25%2B%2C%2F"},
        {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
        {"@corvo_Win_7.2.6", "%40corvo_Win_7.2.6"},
        // Every byte escaped: the text grows to three times its length, beyond any inline capacity.
        {std::string(40, '&'),
         [] {
             // Expected text for forty "&": 40 times "%26", 120 characters.
             std::string out;
             for (int i = 0; i < 40; ++i) out += "%26";
             return out;
         }()},
    };
    for (const Case& c : cases) EXPECT_EQ(encodeUrlComponent(c.in), c.out) << c.in;
}

TEST_F(RequestAssemblyTest, HostFollowsEnvironmentFamilyAndOverride) {
    GatuConfig& config = gatu_test::ConfigGuard::config();
    std::set<std::string> builtIn;
    // 1, 2 and 4 have rows of their own; 0 and 99 stand for unknown environments and must fall
    // back to an existing row. Ten lookups therefore yield six different hosts.
    for (int environment : {1, 2, 4, 0, 99}) {
        for (bool first : {true, false}) {
            config.environment = environment;
            std::string host = builtInGatewayHost(environment, first);
            EXPECT_EQ(gatewayHost(first), host) << environment << first;
            // The URL composers add the scheme and the path themselves, so a host must not bring a
            // slash along.
            EXPECT_EQ(host.find('/'), std::string::npos);
            builtIn.insert(host);
        }
    }
    EXPECT_EQ(builtIn.size(), 6u);  // two families of three rows, all different

    struct Case {
        int environment;
        // An override belongs to one environment: 4 reads the online host, 1 the pre-release host,
        // 2 the daily host. The unknown 7 reads the online one.
        std::string online, pre, daily, expected;
    } cases[] = {
        {4, "127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3", "127.0.0.1:1"},
        {1, "127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3", "127.0.0.1:2"},
        {2, "127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3", "127.0.0.1:3"},
        {7, "127.0.0.1:1", "", "", "127.0.0.1:1"},
    };
    for (const Case& c : cases) {
        config.environment = c.environment;
        config.onlineHost = c.online;
        config.preReleaseHost = c.pre;
        config.dailyHost = c.daily;
        EXPECT_EQ(gatewayHost(true), c.expected) << c.environment;
        // An override replaces the host of both families, so the flag makes no difference here.
        EXPECT_EQ(gatewayHost(false), c.expected) << c.environment;
    }
    // Environment 2 with an empty daily override goes back to its own built-in host; it does not
    // borrow the online override.
    config.environment = 2;
    config.dailyHost = "";
    config.onlineHost = "127.0.0.1:1";  // another row's override changes nothing here
    EXPECT_EQ(gatewayHost(false), builtInGatewayHost(2, false));
}

// The first flag selects https over http, the second the host family. GET puts the encoded data
// first in the query and the parameters after it; POST moves the data to the body and leaves only
// the parameters in the URL.
TEST_F(RequestAssemblyTest, GoldenGetAndPostUrls) {
    std::string host = gatewayHost(true);
    std::map<std::string, std::string> params{{"type", "rawjson"}};
    EXPECT_EQ(composeGetUrl("test.api", "1.0", "{}", false, true, params),
              "http://" + host + "/gw/test.api/1.0/?data=%7B%7D&type=rawjson");
    std::string body;
    // The "?&" in the result comes from joinParams, which puts "&" before each parameter, the
    // first one included, while no data stands in front of it.
    EXPECT_EQ(composePostUrl("test.api", "1.0", "{}", false, true, params, body),
              "http://" + host + "/gw/test.api/1.0/?&type=rawjson");
    EXPECT_EQ(body, "data=%7B%7D");

    // The body string still holds the previous result; the check below shows that it is replaced,
    // not appended to.
    EXPECT_EQ(composePostUrl("test.api", "1.0", "{\"k\":\"a b\"}", true, false, {}, body),
              "https://" + gatewayHost(false) + "/gw/test.api/1.0/?");
    EXPECT_EQ(body, "data=%7B%22k%22%3A%22a+b%22%7D");
    EXPECT_EQ(composeGetUrl("test.api", "1.0", "{}", true, true, {}),
              "https://" + host + "/gw/test.api/1.0/?data=%7B%7D");
}

// Keys and values are encoded separately, so "&", "=" and "#" inside them cannot end a parameter
// or start a new one. The map gives the order: "a" comes before "b" however the caller listed
// them.
TEST_F(RequestAssemblyTest, ParametersCannotAddParameters) {
    EXPECT_EQ(joinParams({}), "");
    EXPECT_EQ(joinParams({{"b", "2"}, {"a", "1"}}), "&a=1&b=2");
    EXPECT_EQ(joinParams({{"a b", "x&y=z#f"}}), "&a+b=x%26y%3Dz%23f");
}

// The data has 20011 characters, seven of which need escaping at two extra characters each, so it
// takes 20025 in the URL. Comparing the full size shows that nothing is cut off.
TEST_F(RequestAssemblyTest, LongDataIsComposedWhole) {
    std::string data = "{\"blob\":\"" + std::string(20000, 'x') + "\"}";
    std::string url = composeGetUrl("a.b", "1.0", data, true, true, {{"type", "rawjson"}});
    EXPECT_EQ(url.size(), std::string("https://" + gatewayHost(true) + "/gw/a.b/1.0/?data=").size() +
                              encodeUrlComponent(data).size() + std::string("&type=rawjson").size());
    // "&type=rawjson" is 13 characters long; finding it at the end shows that the parameters
    // survive after long data.
    EXPECT_EQ(url.substr(url.size() - 13), "&type=rawjson");
}

// Some headers are left out when they have no value: x-sid, x-uid, x-nq, x-location and
// x-features. The others are sent even when empty, so their absence from a list would be an error.
TEST_F(RequestAssemblyTest, HeaderLinesInTheirFixedOrder) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing and receive the
        // configuration as an argument.
        void (*setUp)(GatuConfig&);
        // Longitude comes before latitude here and in the call, but x-location carries latitude
        // first: "120.1" and "30.5" give "30.5%2C120.1". With only one of the two the header is
        // omitted.
        std::string networkType, longitude, latitude, sign;
        int64_t time;
        std::vector<std::string> expected;
    } cases[] = {
        {"no session",
         [](GatuConfig&) {},
         "",
         "",
         "",
         "abc",
         1700000000,
         {"x-dvtag:DV%2B1", "x-rbid:ch%40corvo_Win_7.2.6", "x-devid;", "x-reqbiz-ext;", "x-t:1700000000",
          "x-sign:abc", "x-pv:5.1", "x-appkey:12345678", kContentType}},
        {"sid without uid",
         [](GatuConfig&) { GatuConfig::RegisterMultiAccountSession("acc", "s 1", ""); },
         "",
         "",
         "",
         "abc",
         5,
         {"x-sid:s+1", "x-dvtag:DV%2B1", "x-rbid:ch%40corvo_Win_7.2.6", "x-devid;", "x-reqbiz-ext;", "x-t:5",
          "x-sign:abc", "x-pv:5.1", "x-appkey:12345678", kContentType}},
        {"sid and uid, network, location, features",
         [](GatuConfig& c) {
             GatuConfig::RegisterMultiAccountSession("acc", "S", "U");
             // A value of 3 yields x-features:3, while the case with -1 expects no such line.
             c.features = 3;
             c.deviceId = "dev";
         },
         "wifi",
         "120.1",
         "30.5",
         "abc",
         5,
         {"x-sid:S", "x-uid:U", "x-dvtag:DV%2B1", "x-rbid:ch%40corvo_Win_7.2.6", "x-devid:dev",
          "x-reqbiz-ext;", "x-nq:wifi", "x-location:30.5%2C120.1", "x-t:5", "x-sign:abc", "x-pv:5.1",
          "x-appkey:12345678", "x-features:3", kContentType}},
        {"one coordinate only, negative features, empty sign, negative time",
         [](GatuConfig& c) { c.features = -1; },
         "3g",
         "120.1",
         "",
         "",
         -5,
         {"x-dvtag:DV%2B1", "x-rbid:ch%40corvo_Win_7.2.6", "x-devid;", "x-reqbiz-ext;", "x-nq:3g", "x-t:-5",
          "x-sign;", "x-pv:5.1", "x-appkey:12345678", kContentType}},
        {"empty identity values still reach the wire",
         [](GatuConfig& c) { c.dvtag = c.channelId = c.appKey = ""; },
         "",
         "",
         "",
         "",
         0,
         {"x-dvtag;", "x-rbid;", "x-devid;", "x-reqbiz-ext;", "x-t:0", "x-sign;", "x-pv:5.1", "x-appkey;",
          kContentType}},
    };
    for (const Case& c : cases) {
        // Also drops the session registered by the case before; otherwise its x-sid would show up
        // in the later cases, which use the same account.
        gatu_test::ConfigGuard::clear();
        GatuConfig& config = gatu_test::ConfigGuard::config();
        config.dvtag = "DV+1";
        config.channelId = "ch@corvo_Win_7.2.6";
        config.appKey = "12345678";
        // Runs after the common identity values are set, so that a case can blank them again, as
        // the last one does.
        c.setUp(config);
        EXPECT_EQ(composeHeaderLines("A.B", "1.0", c.time, c.sign, c.networkType, c.longitude, c.latitude, "",
                                     "acc"),
                  c.expected)
            << c.name;
    }
}

TEST_F(RequestAssemblyTest, BusinessExtensionAndDefaultAccount) {
    // Registered and looked up under the empty account name, which must lead to the same session
    // both times.
    GatuConfig::RegisterMultiAccountSession("", "sd", "ud");
    std::vector<std::string> lines = composeHeaderLines("a", "1", 1, "s", "", "", "", "k=v&x", "");
    // Stops the test before the indexing below could run past the end.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "x-sid:sd");
    EXPECT_EQ(lines[1], "x-uid:ud");
    // Index 5 follows from the fixed order: x-sid, x-uid, x-dvtag, x-rbid, x-devid, x-reqbiz-ext.
    EXPECT_EQ(lines[5], "x-reqbiz-ext:k%3Dv%26x");
}

// Without a name or a version the result is empty altogether; not even the fixed content type line
// is produced.
TEST_F(RequestAssemblyTest, NoApiNameOrVersionGivesNoLines) {
    EXPECT_TRUE(composeHeaderLines("", "1.0", 1, "s", "", "", "", "", "").empty());
    EXPECT_TRUE(composeHeaderLines("a.b", "", 1, "s", "", "", "", "", "").empty());
}

// The semicolon takes the place of the colon instead of following it, so the line still names the
// header although it has no value.
TEST(RequestAssemblyLines, EmptyValueIsSentWithASemicolon) {
    EXPECT_EQ(headerLine("x-devid", ""), "x-devid;");
    EXPECT_EQ(headerLine("x-devid", "d"), "x-devid:d");
}

}  // namespace
