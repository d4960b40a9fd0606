// The gateway cell: every way a reply can come back reaches the delegate exactly once, on the main
// thread; refusals and empty completions are answered too; plain HTTP only where a debug switch allows.
#include "GatewayReplies.h"
#include "NetworkFixture.h"

namespace network_test {
namespace {

using testsupport::GatewayFault;

struct ReplyCase {
    const char* name;
    std::function<void(testsupport::TestGateway&)> script;
    bool success;
    std::string data;     // success: the "data"."data" value delivered
    std::string code;     // failure: the code delivered
    std::string message;  // "*": any non-empty message
    size_t gatewayCalls;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class ReplyTest : public NetworkTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, ReachesTheDelegateOnceOnTheMainThread) {
    const ReplyCase& c = GetParam();
    c.script(gateway);
    const int32_t id = CVNetWork::getInstance()->requestGatu(GatuApi::corvoSignIn, {{"k", "v"}}, &delegate);
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, 1));
    const Outcome outcome = delegate.outcomes()[0];
    EXPECT_EQ(outcome.cellId, id);
    EXPECT_EQ(outcome.api, GatuApi::corvoSignIn);
    EXPECT_TRUE(outcome.onMainThread);
    EXPECT_EQ(outcome.success, c.success);
    if (c.success) {
        EXPECT_EQ(outcome.data, c.data);
    } else {
        EXPECT_EQ(outcome.code, c.code);
        if (c.message == "*") {
            EXPECT_FALSE(outcome.message.empty());
        } else {
            EXPECT_EQ(outcome.message, c.message);
        }
    }
    EXPECT_EQ(CVNetWork::getInstance()->findCell(id), nullptr) << "answered cells are unregistered";
    EXPECT_EQ(gateway.calls().size(), c.gatewayCalls);
    expectNoGatewayProblems();
}

const char kSignInData[] = R"({"isShow":true,"content":"signed in, day 3"})";

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        ReplyCase{"SuccessWithData", [](auto&) {}, true, kSignInData, "", "", 1},
        ReplyCase{"SuccessWithoutInnerData",
                  [](auto& g) {
                      g.inject(
                          "", GatewayFault::scripted(testsupport::ScriptedReply::text(
                                  200, R"({"ret":["SUCCESS::ok"],"data":{"x":1}})", {"x-retcode: SUCCESS"})));
                  },
                  true, "null", "", "", 1},
        ReplyCase{"SuccessWithoutData",
                  [](auto& g) {
                      g.inject("", GatewayFault::scripted(testsupport::ScriptedReply::text(
                                       200, R"({"ret":["SUCCESS::ok"]})", {"x-retcode: SUCCESS"})));
                  },
                  true, "null", "", "", 1},
        ReplyCase{
            "FailureCodeAndMessage",
            [](auto& g) { g.inject("", GatewayFault::businessFailure("FAIL_BIZ_NO_USER", "no such user")); },
            false, "", "FAIL_BIZ_NO_USER", "no such user", 1},
        ReplyCase{"FailureWithEmptyMessage",
                  [](auto& g) { g.inject("", GatewayFault::businessFailure("FAIL_BIZ_QUIET", "")); }, false,
                  "", "FAIL_BIZ_QUIET", "", 1},
        ReplyCase{"BareSuccessWithoutMessage",
                  [](auto& g) { g.inject("", GatewayFault::scripted(testsupport::gateway::bareSuccess())); },
                  false, "", "", "", 1},
        ReplyCase{"ServerErrorPage", [](auto& g) { g.inject("", GatewayFault::serverError(503)); }, false, "",
                  "FAIL_SYSTEM_ERROR", "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xE5\xBC\x82\xE5\xB8\xB8", 1},
        ReplyCase{"MalformedJson", [](auto& g) { g.inject("", GatewayFault::malformedJson()); }, false, "",
                  "FAIL_SYSTEM_ERROR", "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xE5\xBC\x82\xE5\xB8\xB8", 1},
        ReplyCase{"SessionExpired", [](auto& g) { g.inject("", GatewayFault::sessionExpired()); }, false, "",
                  "FAIL_SYS_SESSION_EXPIRED", "session expired", 1},
        ReplyCase{"FloodProtection", [](auto& g) { g.inject("", GatewayFault::flood()); }, false, "",
                  "FAIL_SYS_FLOOD", "too many", 1},
        // The library calibrates its clock to the gateway's and sends again; the gateway checks the
        // second request against its own time.
        ReplyCase{"TimeSkew", [](auto& g) { g.inject("", GatewayFault::timeSkew(900)); }, true, kSignInData,
                  "", "", 2},
        ReplyCase{"ClosedConnection", [](auto& g) { g.inject("", GatewayFault::closedConnection()); }, false,
                  "", "-1", "*", 1}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// With no application key the gateway library refuses every request; each is still answered, once,
// with the refusal's code, instead of never.
TEST_F(NetworkTest, ARefusedRequestIsAnsweredWithTheRefusalCode) {
    GatuConfig::GetInstance()->appKey.clear();
    const int32_t first = CVNetWork::getInstance()->requestGatu(GatuApi::corvoSignIn, {}, &delegate);
    const int32_t second = CVNetWork::getInstance()->requestGatu(GatuApi::logout, {}, &delegate);
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, 2));
    for (const Outcome& outcome : delegate.outcomes()) {
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.code, "-2");
        EXPECT_EQ(outcome.message, "");
        EXPECT_TRUE(outcome.onMainThread);
    }
    EXPECT_EQ(delegate.outcomes()[0].cellId, first);
    EXPECT_EQ(delegate.outcomes()[1].cellId, second);
    EXPECT_EQ(CVNetWork::getInstance()->findCell(first), nullptr);
    EXPECT_EQ(CVNetWork::getInstance()->findCell(second), nullptr);
    EXPECT_TRUE(gateway.calls().empty());
}

// A completion without a response (a filter that held the request) is not read: the delegate hears a
// failure with empty code and message; a later completion for the same cell finds nothing.
TEST_F(NetworkTest, ACompletionWithoutResponseIsAFailureAndNothingMore) {
    auto cell = std::make_shared<CVGatuCell>();
    cell->apiName = GatuApi::logout;
    cell->setDelegate(&delegate);
    const int32_t id = CVNetWork::getInstance()->addCell(cell);
    void* userData = reinterpret_cast<void*>(static_cast<intptr_t>(id));
    std::thread([&] { CVGatuCell::onGatuResponse(nullptr, userData); }).join();
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, 1));
    const Outcome outcome = delegate.outcomes()[0];
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.code, "");
    EXPECT_EQ(outcome.message, "");
    EXPECT_TRUE(outcome.onMainThread);
    EXPECT_EQ(CVNetWork::getInstance()->findCell(id), nullptr);

    CVGatuCell::onGatuResponse(nullptr, userData);
    ASSERT_TRUE(
        pumpUntil([&] { return plat::debug::capturedContains("reply for cell " + std::to_string(id)); }));
    EXPECT_EQ(delegate.count(), 1u);
}

// A reply held at the gateway while its cell is cancelled is dropped on arrival.
TEST_F(NetworkTest, CancelWhileTheReplyIsOnItsWayDropsIt) {
    gateway.inject(GatuApi::corvoSignIn, GatewayFault::stall());
    const int32_t id = CVNetWork::getInstance()->requestGatu(GatuApi::corvoSignIn, {}, &delegate);
    ASSERT_TRUE(gateway.waitForCalls(1));
    CVNetWork::getInstance()->cancelRequest(id);
    gateway.releaseStalls();
    ASSERT_TRUE(pumpUntil(
        [&] { return plat::debug::capturedContains("reply for cell " + std::to_string(id) + " dropped"); }));
    EXPECT_EQ(delegate.count(), 0u);
}

struct SchemeCase {
    const char* name;
    const char* gatuhttp;  // null: no setting
    const char* gatu;
    std::function<void(CVGatuCallBack*)> call;
    bool plain;
};

void PrintTo(const SchemeCase& c, std::ostream* out) { *out << c.name; }

class SchemeTest : public NetworkTest, public ::testing::WithParamInterface<SchemeCase> {};

// Requests go over TLS unless "gatuhttp" is "1" in the debug environment, and sign-in and registration
// never go plain. A plain gateway tells the two apart: it records a plain request, or refuses a TLS
// handshake.
TEST_P(SchemeTest, PlainHttpOnlyBehindTheDebugSwitch) {
    const SchemeCase& c = GetParam();
    if (c.gatuhttp) setProgramSetting("environment", "gatuhttp", c.gatuhttp);
    if (c.gatu) setProgramSetting("environment", "gatu", c.gatu);
    CVNetWork::initGatuConfig();
    testsupport::TestGateway plain(testsupport::TestGateway::Transport::PlainHttp);
    testsupport::TestGatewayConfig pointed(plain);

    c.call(&delegate);
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, 1));
    if (c.plain) {
        EXPECT_TRUE(delegate.outcomes()[0].success) << delegate.outcomes()[0].code;
        EXPECT_EQ(plain.calls().size(), 1u);
        EXPECT_EQ(plain.tlsAttempts(), 0u);
        for (const std::string& problem : plain.problems()) ADD_FAILURE() << problem;
    } else {
        EXPECT_FALSE(delegate.outcomes()[0].success);
        EXPECT_TRUE(plain.calls().empty()) << "a request went out in the clear";
        EXPECT_EQ(plain.tlsAttempts(), 1u);
    }
}

const auto kQrLogin = [](CVGatuCallBack* d) { gatuQrCodeLogin("lg-1", d); };

INSTANTIATE_TEST_SUITE_P(
    Schemes, SchemeTest,
    ::testing::Values(
        SchemeCase{"NoSettingMeansTls", nullptr, nullptr, kQrLogin, false},
        SchemeCase{"SwitchInReleaseMeansTls", "1", "release", kQrLogin, false},
        SchemeCase{"DebugWithoutSwitchMeansTls", "0", "debug", kQrLogin, false},
        SchemeCase{"SwitchInDebugMeansPlain", "1", "debug", kQrLogin, true},
        SchemeCase{"PasswordSignInNeverPlain", "1", "debug",
                   [](CVGatuCallBack* d) { gatuLogin("tester", "secret", d); }, false},
        SchemeCase{"SmsSignInNeverPlain", "1", "debug",
                   [](CVGatuCallBack* d) { gatuLoginMobileSmsCode("13800000000", "", "123456", d); }, false},
        SchemeCase{"RegistrationNeverPlain", "1", "debug",
                   [](CVGatuCallBack* d) { gatuRegister("a", "p", "1234", d, "nick", ""); }, false}),
    [](const ::testing::TestParamInfo<SchemeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace network_test
