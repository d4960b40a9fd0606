// The request data every gateway call carries, and the gateway configuration written at start-up.
#include "NetworkFixture.h"
#include "RequestHeader.h"
#include "WinSystemInfo.h"

namespace network_test {
namespace {

// Builds gateway request data from faked system facts, registry values and a fixed clock, then
// checks member order, JSON types and values. SetUp plants the facts, build() makes the data and
// parses it twice, once for the outer object and once for the text inside it. Two more tests cover
// the configuration written into the shared GatuConfig object and a real request, sent through the
// hub and read back from the test gateway. The account token, the settings and the configuration
// live in singletons, so a value set in one step stays for the next.
class HeaderTest : public NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        // Windows 7 reports itself as version 6.1, hence the osVersion "7" expected in the header.
        plat::sysinfo::setOsVersion(6, 1);
        plat::sysinfo::setScreenSize(1366, 768);
        // This value ends up as the third part of the resolution, "1366*768*120".
        plat::reg::writeDword(plat::reg::Root::CurrentUser, L"Control Panel\\Desktop", L"LogPixels", 120);
        // Written as wide text, expected back as UTF-8: U+6E20 becomes E6 B8 A0 and U+9053 becomes
        // E9 81 93, followed by "-42".
        plat::reg::writeString(plat::reg::Root::LocalMachine,
                               L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvo",
                               L"Partner", L"\u6E20\u9053-42");
        // Must follow the writes above, so that facts remembered earlier are dropped and the
        // planted ones are read.
        resetSystemFactCaches();
        // A fixed clock makes callId an exact number that the test can compare.
        timemillis::setSourceForTests([] { return int64_t{1717171717123}; });
    }

    void TearDown() override {
        plat::sysinfo::reset();
        NetworkTest::TearDown();
    }

    // Builds the request data of a small model and takes it apart again.
    struct Built {
        std::string data;
        // outer is the parsed data, inner the second parse of its requestStr text. inner stays a
        // JSON null if outer has the wrong shape, so tests assert inner.IsObject() before they
        // index it.
        rapidjson::Document outer, inner;
    };
    static Built build(bool withDeviceInfo, const std::string& appVersion) {
        Built built;
        // Lends its allocator to the model, so it has to outlive the call to buildRequestHeader().
        // The result is a plain string and the two parsed documents own their memory.
        rapidjson::Document document;
        rapidjson::Value model(rapidjson::kObjectType);
        model.AddMember("songIds",
                        rapidjson::Value(rapidjson::kArrayType).PushBack("7", document.GetAllocator()),
                        document.GetAllocator());
        built.data = buildRequestHeader(document, model, withDeviceInfo, appVersion);
        built.outer = parseJson(built.data);
        // rapidjson asserts when a missing member is indexed. With these checks a wrong shape
        // shows up as a failed test instead of a crash.
        if (built.outer.IsObject() && built.outer.HasMember("requestStr") &&
            built.outer["requestStr"].IsString())
            built.inner = parseJson(built.outer["requestStr"].GetString());
        return built;
    }

    // Walks the members in stored order, so comparing the result checks order, missing names and
    // duplicates at once.
    static std::vector<std::string> names(const rapidjson::Value& object) {
        std::vector<std::string> out;
        for (const auto& member : object.GetObject()) out.emplace_back(member.name.GetString());
        return out;
    }
};

TEST_F(HeaderTest, MembersComeInTheirOrderWithDeviceInformationAndTokenAsAsked) {
    const struct {
        const char* name;
        bool deviceInfo;
        std::string token;
        // Device information adds ua, ndid and ndidToken after appVersion; a token adds
        // accessToken between resolution and ch.
        std::vector<std::string> keys;
    } cases[] = {
        {"plain",
         false,
         "",
         {"platformId", "callId", "appVersion", "osVersion", "resolution", "ch", "dvtag"}},
        {"signed in",
         false,
         "at-1",
         {"platformId", "callId", "appVersion", "osVersion", "resolution", "accessToken", "ch", "dvtag"}},
        {"device information",
         true,
         "",
         {"platformId", "callId", "appVersion", "ua", "ndid", "ndidToken", "osVersion", "resolution", "ch",
          "dvtag"}},
        {"both",
         true,
         "at-2",
         {"platformId", "callId", "appVersion", "ua", "ndid", "ndidToken", "osVersion", "resolution",
          "accessToken", "ch", "dvtag"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for the empty token too: the record is a singleton, and "at-1" would otherwise leak
        // into the device information case.
        CVAccountRecord::GetInstance().setAuthToken(c.token);
        Built built = build(c.deviceInfo, "");
        ASSERT_TRUE(built.inner.IsObject());
        const rapidjson::Value& header = built.inner["header"];
        EXPECT_EQ(names(header), c.keys);
        EXPECT_STREQ(header["platformId"].GetString(), "winClient");
        EXPECT_EQ(header["callId"].GetInt64(), 1717171717123);
        EXPECT_STREQ(header["osVersion"].GetString(), "7");
        EXPECT_STREQ(header["resolution"].GetString(), "1366*768*120");
        EXPECT_STREQ(header["ch"].GetString(), "\xE6\xB8\xA0\xE9\x81\x93-42");
        EXPECT_STREQ(header["dvtag"].GetString(), DVTAG_DEFAULT_TAG);
        if (!c.token.empty()) {
            EXPECT_EQ(header["accessToken"].GetString(), c.token);
        }
        if (c.deviceInfo) {
            EXPECT_STREQ(header["ua"].GetString(), TESSARO_DEFAULT_TOKEN);
            EXPECT_STREQ(header["ndid"].GetString(), ZENDCP_DEFAULT_DEVICE_ID);
            // Only the length is checked here, not the text.
            EXPECT_EQ(header["ndidToken"].GetStringLength(), 32u);
        }
    }
}

// An empty version argument selects the built-in number, while a given one is passed on as text,
// so the JSON type changes along with the value.
TEST_F(HeaderTest, TheDefaultVersionIsANumberAndAGivenOneAText) {
    Built numeric = build(false, "");
    ASSERT_TRUE(numeric.inner.IsObject());
    ASSERT_TRUE(numeric.inner["header"]["appVersion"].IsInt());
    EXPECT_EQ(numeric.inner["header"]["appVersion"].GetInt(), 70206);

    Built text = build(false, "7.2.6");
    ASSERT_TRUE(text.inner.IsObject());
    ASSERT_TRUE(text.inner["header"]["appVersion"].IsString());
    EXPECT_STREQ(text.inner["header"]["appVersion"].GetString(), "7.2.6");
}

// The data is an object whose only member holds the inner object as text, header first, then the model
// unchanged.
TEST_F(HeaderTest, TheInnerObjectTravelsAsTextInsideRequestStr) {
    Built built = build(false, "");
    ASSERT_TRUE(built.outer.IsObject());
    EXPECT_EQ(names(built.outer), std::vector<std::string>{"requestStr"});
    ASSERT_TRUE(built.outer["requestStr"].IsString());
    ASSERT_TRUE(built.inner.IsObject());
    EXPECT_EQ(names(built.inner), (std::vector<std::string>{"header", "model"}));
    EXPECT_EQ(jsonToString(built.inner["model"]), R"({"songIds":["7"]})");
    // Searches values as well as punctuation, so a fixture value with a space in it would fail
    // here too.
    EXPECT_EQ(built.data.find(' '), std::string::npos) << "compact text";
    EXPECT_EQ(built.data.find('\n'), std::string::npos) << "compact text";
}

TEST_F(HeaderTest, TheGatewayConfigurationFollowsTheSettings) {
    // Only the exact lower-case "debug" gives environment 1; other spellings, an empty text and no
    // setting give 4. The null case has to come first, because the loop never removes a setting
    // once written.
    const struct {
        const char* gatu;  // null: no setting
        int32_t environment;
    } cases[] = {{nullptr, 4}, {"release", 4}, {"debug", 1}, {"DEBUG", 4}, {"Debug", 4}, {"", 4}};
    deployment::setKeysForTests("86420135", kDeviceKey);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gatu ? c.gatu : "(none)");
        if (c.gatu) setProgramSetting("environment", "gatu", c.gatu);
        // Has to precede initGatuConfig(), as both log checks below look at what that call writes.
        plat::debug::startCapture();
        CVNetWork::initGatuConfig();
        // The same object serves all cases. After "debug" has set 1, "DEBUG" must bring back 4, so
        // the call has to write the field again.
        GatuConfig* config = GatuConfig::GetInstance();
        EXPECT_EQ(config->environment, c.environment);
        EXPECT_EQ(config->defaultHostFamily, 1);
        EXPECT_EQ(config->appKey, "86420135");
        EXPECT_EQ(config->channelId, "\xE6\xB8\xA0\xE9\x81\x93-42@corvo_Win_7.2.6");
        EXPECT_EQ(config->dvtag, DVTAG_DEFAULT_TAG);
        EXPECT_TRUE(plat::debug::capturedContains(std::string("CVNetWork::initGatuConfigl:dvtag:") +
                                                  DVTAG_DEFAULT_TAG));
        EXPECT_FALSE(plat::debug::capturedContains("86420135")) << "the application key reached the log";
    }
}

// Whatever the settings, a request of the hub carries this header to the gateway and is signed so the
// gateway accepts it.
TEST_F(HeaderTest, TheGatewayReceivesTheHeaderAsBuilt) {
    CVAccountRecord::GetInstance().setAuthToken("at-9");
    rapidjson::Document work;
    CVNetWork::getInstance()->requestGatuJson(GatuApi::getCollectDetail, work,
                                              rapidjson::Value(rapidjson::kObjectType), &delegate, "7.2.6");
    // A fatal failure inside a helper only leaves the helper. This wrapper ends the test too,
    // before lastCall() reads a call that may not have come.
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, 1));
    const testsupport::GatewayCall call = lastCall();
    EXPECT_EQ(call.headerKeys, (std::vector<std::string>{"platformId", "callId", "appVersion", "osVersion",
                                                         "resolution", "accessToken", "ch", "dvtag"}));
    EXPECT_EQ(call.headerText("appVersion"), "7.2.6");
    EXPECT_EQ(call.headerText("accessToken"), "at-9");
    // The same tag travels twice, in the header object and as the x-dvtag header checked here.
    EXPECT_EQ(call.check.header("x-dvtag"), DVTAG_DEFAULT_TAG);
    EXPECT_EQ(call.api, GatuApi::getCollectDetail);
    expectNoGatewayProblems();
}

}  // namespace
}  // namespace network_test
