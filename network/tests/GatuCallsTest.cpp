// Every call function against the test gateway: the API it names, the model it sends, whether the header
// carries the device identity, and that the catalogue's answer comes back.
#include <fstream>
#include <iterator>
#include <map>

#include "NetworkFixture.h"

namespace network_test {
namespace {

// A fixed clock value makes the time in a model predictable; gatuAddPlayLog sends it as the text
// "1717171717123".
constexpr int64_t kNow = 1717171717123;

struct CallCase {
    const char* name;
    // Holds the call with its arguments already bound, so the test has just the delegate to
    // supply.
    std::function<void(CVGatuCallBack*)> call;
    // Serves twice: as the API name the gateway must see and as the name of the fixture file
    // holding the expected answer.
    std::string api;
    std::string model;  // as JSON; member order does not count for maps
    // Checked in both directions: when false, the header must carry none of the three identity
    // keys.
    bool deviceInfo;
};

void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }

// Objects with their members sorted, arrays kept in order.
std::string canonical(const rapidjson::Value& value) {
    if (value.IsObject()) {
        // std::map sorts by name, so {"b":1,"a":2} and {"a":2,"b":1} give the same text. Of
        // members with the same name the last one wins.
        std::map<std::string, std::string> members;
        for (const auto& member : value.GetObject())
            members[member.name.GetString()] = canonical(member.value);
        std::string out = "{";
        // A size of 1 means that just the opening bracket is there, so the first member gets no
        // comma. Names are put in unescaped: the result is meant for comparing, not for parsing.
        for (const auto& [name, text] : members)
            out += (out.size() > 1 ? "," : "") + ("\"" + name + "\":" + text);
        return out + "}";
    }
    if (value.IsArray()) {
        // Items keep their places, though objects among them are sorted inside. ["3","1","2"]
        // therefore differs from ["1","2","3"], which the song list case relies on.
        std::string out = "[";
        for (const auto& item : value.GetArray()) out += (out.size() > 1 ? "," : "") + canonical(item);
        return out + "]";
    }
    // Texts, numbers, booleans and null end the recursion here.
    return jsonToString(value);
}

std::string canonical(const std::string& json) { return canonical(parseJson(json)); }

// The file is parsed and written again by jsonToString, so its spacing and line breaks play no
// part when the result is compared with the answer's data.
std::string fixture(const std::string& api) {
    std::ifstream in(testsupport::TestGateway::fixtureFolder() + "/" + api + ".json");
    // The stream-buffer iterator reads raw characters, spaces included, and the empty braces make
    // the end-of-stream iterator.
    return jsonToString(parseJson(std::string(std::istreambuf_iterator<char>(in), {})));
}

class CallTest : public NetworkTest, public ::testing::WithParamInterface<CallCase> {
protected:
    void SetUp() override {
        // This override replaces the base's SetUp, so it has to call it itself. The fixed clock
        // comes after it and before the test body makes its call.
        NetworkTest::SetUp();
        timemillis::setSourceForTests([] { return kNow; });
    }
};

TEST_P(CallTest, SendsItsModelToItsApiAndHearsTheAnswer) {
    const CallCase& c = GetParam();
    // The call returns before the answer is there; the delegate collects the outcome while
    // awaitAnswers waits for it.
    c.call(&delegate);
    // A fatal failure inside a helper leaves just that helper. The wrapper ends the test too, so
    // that outcomes()[0] below is not read from an empty list.
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, 1));
    const testsupport::GatewayCall call = lastCall();
    EXPECT_EQ(call.api, c.api);
    // Both sides go through canonical, so a model built from a map may send its members in another
    // order than the table shows.
    EXPECT_EQ(canonical(call.model), canonical(c.model));
    for (const char* key : {"ua", "ndid", "ndidToken"}) {
        const bool present =
            std::find(call.headerKeys.begin(), call.headerKeys.end(), key) != call.headerKeys.end();
        // Compares presence with the flag for each key, so an identity sent where none is expected
        // fails as well as one left out.
        EXPECT_EQ(present, c.deviceInfo) << key;
    }
    const Outcome outcome = delegate.outcomes()[0];
    // A failed outcome ends the test here with its code and message, which say more than a
    // mismatch of the data would.
    ASSERT_TRUE(outcome.success) << outcome.code << " " << outcome.message;
    EXPECT_EQ(outcome.api, c.api);
    EXPECT_EQ(outcome.data, fixture(c.api));
    expectNoGatewayProblems();
}

// The model carries the time as text, so the number is turned into one to be spliced into the
// expected JSON.
const std::string kTime = std::to_string(kNow);

// Pairs of cases show how empty arguments are treated. An empty country code is left out of the
// model, while "44" adds countryCode; an empty nickname is still sent as "". An empty checkExist
// goes out as "0". Some values come from the call functions and not from the caller, such as the
// type "5" of UnfavoriteCollect and the paging of page "1" with size "1000". The search text has
// quotes and a non-ASCII character, to show that it survives escaping. Password login, SMS login
// and registration are the calls that carry the device identity.
INSTANTIATE_TEST_SUITE_P(
    AllCalls, CallTest,
    ::testing::Values(
        CallCase{"AddSongsToCollect", [](auto d) { addSongsToCollect("9001", "1001", d); }, GatuApi::addSongs,
                 R"({"listId":"9001","songIds":["1001"]})", false},
        CallCase{"AddSongs",
                 [](auto d) {
                     // The songs are deliberately out of order, so a call that sorted them would
                     // fail the comparison.
                     gatuAddSongs("9001", {"3", "1", "2"}, d);
                 },
                 GatuApi::addSongs, R"({"listId":"9001","songIds":["3","1","2"]})", false},
        CallCase{"GetCollectByUser", [](auto d) { gatuGetCollectByUser("880001", d); },
                 GatuApi::getCollectByUser, R"({"userId":"880001"})", false},
        CallCase{"AddPlayLog", [](auto d) { gatuAddPlayLog("1001", "9001", "880001", "2", "15", d); },
                 GatuApi::addPlayLog,
                 R"({"songId":"1001","collectId":"9001","type":"2","time":")" + kTime +
                     R"(","userId":"880001","startPoint":"15"})",
                 false},
        CallCase{"GetHotSearchWords", [](auto d) { gatuGetHotSearchWords(d); }, GatuApi::getHotSearchWords,
                 "{}", false},
        CallCase{"SearchAutoTips", [](auto d) { gatuSearchAutoTips("\xE5\xA4\x9C \"q\"", d); },
                 GatuApi::searchAutoTips, R"({"key":"夜 \"q\""})", false},
        CallCase{"GenerateQrCode", [](auto d) { gatuGenerateQrCode(d); }, GatuApi::generateQrCode,
                 R"({"loginFrom":"corvo_pc"})", false},
        CallCase{"QrCodeLogin", [](auto d) { gatuQrCodeLogin("lg-7f3a9c01", d); }, GatuApi::qrCodeLogin,
                 R"({"lgToken":"lg-7f3a9c01"})", false},
        CallCase{"GetUserInfoByUserId", [](auto d) { gatuGetUserInfoByUserId("880001", d); },
                 GatuApi::getUserInfoByUserId, R"({"userId":"880001"})", false},
        CallCase{"CorvoSignIn", [](auto d) { gatuCorvoSignIn(d); }, GatuApi::corvoSignIn, "{}", false},
        CallCase{"GetCountryCode", [](auto d) { gatuGetCountryCode(d); }, GatuApi::getCountryCode, "{}",
                 false},
        CallCase{"SendFeedback",
                 [](auto d) { gatuSendFeedback("3", "it & stops", "13800000000", "a@b.c", d); },
                 GatuApi::sendFeedback,
                 R"({"rawCategoryId":"3","content":"it & stops","clientPlatform":"10","email":"a@b.c",)"
                 R"("phone":"13800000000"})",
                 false},
        CallCase{"Logout", [](auto d) { gatuLogout(d); }, GatuApi::logout, "{}", false},
        CallCase{"Login", [](auto d) { gatuLogin("tester", "p@ss word", d); }, GatuApi::login,
                 R"({"account":"tester","password":"p@ss word"})", true},
        CallCase{"LoginMobileSmsCode", [](auto d) { gatuLoginMobileSmsCode("13800000000", "", "123456", d); },
                 GatuApi::loginMobileSmsCode, R"({"mobile":"13800000000","smsCode":"123456"})", true},
        CallCase{"LoginMobileSmsCodeWithCountry",
                 [](auto d) { gatuLoginMobileSmsCode("7700900", "44", "123456", d); },
                 GatuApi::loginMobileSmsCode, R"({"mobile":"7700900","smsCode":"123456","countryCode":"44"})",
                 true},
        CallCase{"ValidateLoginMobile", [](auto d) { gatuValidateLoginMobile("13800000000", "", d); },
                 GatuApi::validateLoginMobile, R"({"mobile":"13800000000"})", false},
        CallCase{"ValidateLoginMobileWithCountry",
                 [](auto d) { gatuValidateLoginMobile("7700900", "44", d); }, GatuApi::validateLoginMobile,
                 R"({"mobile":"7700900","countryCode":"44"})", false},
        CallCase{"Register", [](auto d) { gatuRegister("new", "pw", "2468", d, "nick", ""); },
                 GatuApi::registerUser,
                 R"({"account":"new","password":"pw","validateCode":"2468","nickName":"nick"})", true},
        CallCase{
            "RegisterWithCountry", [](auto d) { gatuRegister("new", "pw", "2468", d, "", "49"); },
            GatuApi::registerUser,
            R"({"account":"new","password":"pw","validateCode":"2468","nickName":"","countryCode":"49"})",
            true},
        CallCase{"SendSmsCode", [](auto d) { gatuSendSmsCode("13800000000", "", "", d); },
                 GatuApi::sendSmsCode, R"({"account":"13800000000","checkExist":"0"})", false},
        CallCase{"SendSmsCodeCheckingExistence", [](auto d) { gatuSendSmsCode("7700900", "1", "44", d); },
                 GatuApi::sendSmsCode, R"({"account":"7700900","checkExist":"1","countryCode":"44"})", false},
        CallCase{"VerifySmsCode", [](auto d) { gatuVerifySmsCode("13800000000", "123456", d); },
                 GatuApi::verifySmsCode, R"({"account":"13800000000","code":"123456","invalidCode":"0"})",
                 false},
        CallCase{"FavoriteSong", [](auto d) { gatuFavoriteSong("1001", d); }, GatuApi::favoriteSong,
                 R"({"songId":"1001"})", false},
        CallCase{"UnfavoriteSong", [](auto d) { gatuUnfavoriteSong("1001", d); }, GatuApi::unfavoriteSong,
                 R"({"songId":"1001"})", false},
        CallCase{"UnfavoriteCollect", [](auto d) { gatuUnfavoriteCollect("7001", d); },
                 GatuApi::unfavoriteCollect, R"({"collectId":"7001","type":"5"})", false},
        CallCase{"GetFavorites", [](auto d) { gatuGetFavorites("880001", "5", d); }, GatuApi::getFavorites,
                 R"({"userId":"880001","type":"5","pagingVO":{"page":"1","pageSize":"1000"}})", false},
        CallCase{"GetCollectDetail", [](auto d) { gatuGetCollectDetail("9001", d); },
                 GatuApi::getCollectDetail, R"({"listId":"9001","pagingVO":{"page":"1","pageSize":"1000"}})",
                 false},
        CallCase{"DeleteCollect", [](auto d) { gatuDeleteCollect("9001", d); }, GatuApi::deleteCollect,
                 R"({"listIds":["9001"]})", false}),
    [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

// The JSON models keep their member order; the texts of the paging object stay texts.
TEST_F(NetworkTest, JsonModelsKeepTheirOrderAndTextNumbers) {
    gatuGetFavorites("880001", "5", &delegate);
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, 1));
    const testsupport::GatewayCall call = lastCall();
    // Compared as raw text, without canonical, so member order counts here. The quotes around "1"
    // and "1000" also show that the paging values are not turned into numbers.
    EXPECT_EQ(call.model, R"({"userId":"880001","type":"5","pagingVO":{"page":"1","pageSize":"1000"}})");
}

// A password sign-in over TLS: signed as the gateway expects, the header carrying the identity the
// stand-ins give, the delegate told once on the main thread.
TEST_F(NetworkTest, PasswordSignInCarriesTheDeviceIdentityOverTls) {
    gatuLogin("tester", "secret", &delegate);
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, 1));
    const testsupport::GatewayCall call = lastCall();
    // Checked on the gateway's side, from how the request actually arrived.
    EXPECT_TRUE(call.overTls);
    EXPECT_TRUE(call.problems.empty()) << call.check.report();
    EXPECT_EQ(call.headerText("ua"), TESSARO_DEFAULT_TOKEN);
    EXPECT_EQ(call.headerText("ndid"), ZENDCP_DEFAULT_DEVICE_ID);
    // The token is made during the run, so it has no constant to compare with; the ini entry it
    // was stored under serves instead.
    EXPECT_EQ(call.headerText("ndidToken"), IniStore::getInfoString(USER_NDID_TOKEN, ""));
    // Without the length check, two empty texts would satisfy the comparison above.
    EXPECT_EQ(call.headerText("ndidToken").size(), 32u);
    EXPECT_EQ(call.check.header("x-appkey"), gateway.appKey());
    const Outcome outcome = delegate.outcomes()[0];
    EXPECT_TRUE(outcome.success);
    // The delegate's outcome notes the thread it was told on; callers depend on that being the
    // main thread.
    EXPECT_TRUE(outcome.onMainThread);
    EXPECT_EQ(outcome.data, fixture(GatuApi::login));
    expectNoGatewayProblems();
}

// Two play logs in the same millisecond carry the same time.
TEST_F(NetworkTest, PlayLogsOfOneMillisecondShareTheirTime) {
    // With the clock standing still, both logs are certain to fall in one millisecond, however
    // long the calls take.
    timemillis::setSourceForTests([] { return kNow; });
    gatuAddPlayLog("1", "", "", "1", "0", &delegate);
    // Without a delegate this call's answer is reported to nobody, so two calls reach the gateway
    // but one answer is awaited below.
    gatuAddPlayLog("2", "", "", "1", "0", nullptr);
    // Both requests must have arrived before the loop reads them; otherwise it would run over
    // fewer calls and pass without checking the second.
    ASSERT_TRUE(gateway.waitForCalls(2));
    for (const testsupport::GatewayCall& call : gateway.calls()) EXPECT_EQ(call.modelText("time"), kTime);
    // The one expected answer is taken in before the test ends, so it is not still on its way to
    // the delegate.
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, 1));
}

}  // namespace
}  // namespace network_test
