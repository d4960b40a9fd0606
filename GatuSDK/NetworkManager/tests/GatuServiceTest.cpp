// The gateway service end to end against the loopback gateway: what reaches the gateway, what reaches the
// caller and how often, retries after a clock correction, refusals, cancel.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <mutex>
#include <set>

#include "GatuServiceFixture.h"
#include "NetworkManager.h"
#include "transport/HttpClient.h"

namespace gatu_test {
namespace {

namespace gw = testsupport::gateway;

using GatuService_ = GatewayFixture;

TEST_F(GatuService_, ClientRequestPassesTheGatewayAndItsAnswerReachesThePoolThreadOnce) {
    GatuRequest* request = clientRequest();
    // Copied before sending, because the callback may already have destroyed the response on
    // another thread by the time the checks run.
    const std::string data = request->GetData();
    ASSERT_EQ(service->SendAsync(request), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    expectNoMoreCallbacks(1);

    Answer answer = recorder.answers()[0];
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.code, "SUCCESS");
    EXPECT_NE(answer.thread, std::this_thread::get_id());

    ASSERT_EQ(server.requestCount(), 1u);
    testsupport::GatewayCheck check = verify(0);
    EXPECT_TRUE(check.ok()) << check.report();
    EXPECT_EQ(server.requests()[0].method, "POST");
    // The name goes out in lower case although the request was created with capitals.
    EXPECT_EQ(check.api, "gatu.ruvarira.music.songservice.getsongs");
    EXPECT_EQ(check.version, "1.0");
    EXPECT_EQ(check.data, data);
    EXPECT_EQ(check.params, (std::map<std::string, std::string>{{"type", "rawjson"}}));
    EXPECT_EQ(check.header("x-rbid"), "official@corvo_Win_7.2.6");
    EXPECT_EQ(check.header("x-appkey"), kAppKey);
    // The check above sees the decoded value; the raw header has @ percent-encoded as %40.
    EXPECT_EQ(server.requests()[0].header("x-rbid"), "official%40corvo_Win_7.2.6");
}

// The verifier is only worth its checks if a request that differs from what the client signed fails them.
TEST_F(GatuService_, TheVerifierRejectsARequestChangedOnTheWay) {
    // The response is destroyed at once; the test needs just the request that the server recorded.
    std::unique_ptr<GatuResponse>(service->Send(clientRequest()));
    ASSERT_EQ(server.requestCount(), 1u);
    const testsupport::RecordedRequest sent = server.requests()[0];
    testsupport::GatewayVerifier verifier(TestSigner::kKey);
    // The untouched request has to pass first, otherwise the failures below would prove nothing
    // about the changes.
    ASSERT_TRUE(verifier.verify(sent, std::time(nullptr)).ok());

    // Finds the first line that starts with the name and a colon. An absent name gives the number
    // of lines, which is not a valid index, so the cases may name just headers that the client
    // really sends.
    auto lineIndex = [&sent](const std::string& name) {
        for (size_t i = 0; i < sent.headerLines.size(); ++i)
            if (sent.headerLines[i].rfind(name + ":", 0) == 0) return i;
        return sent.headerLines.size();
    };
    struct Case {
        const char* name;
        std::function<void(testsupport::RecordedRequest&)> change;
        // Seconds added to the time at which the verifier believes the request arrived.
        int64_t clockShift;
    };
    // Each case alters one thing. The last leaves the request as it was and moves the gateway's
    // clock 60 seconds ahead, so its time stamp alone makes it fail.
    std::vector<Case> cases = {
        {"data changed", [](testsupport::RecordedRequest& r) { r.body += "%20"; }, 0},
        {"API changed", [](testsupport::RecordedRequest& r) { r.path = "/gw/other.api/1.0/"; }, 0},
        {"headers swapped",
         [&](testsupport::RecordedRequest& r) {
             // Both lines keep their content, so the order of the headers is the sole difference.
             std::swap(r.headerLines[lineIndex("x-t")], r.headerLines[lineIndex("x-sign")]);
         },
         0},
        {"value encoded otherwise",
         [&](testsupport::RecordedRequest& r) {
             // Decoded, this is the same value as the one sent with %40, so the rejection has to
             // come from the bytes on the wire.
             r.headerLines[lineIndex("x-rbid")] = "x-rbid:official@corvo_Win_7.2.6";
         },
         0},
        {"device tag changed",
         [&](testsupport::RecordedRequest& r) { r.headerLines[lineIndex("x-dvtag")] += "y"; }, 0},
        {"stale time", [](testsupport::RecordedRequest&) {}, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case, so that changes do not add up.
        testsupport::RecordedRequest changed = sent;
        c.change(changed);
        EXPECT_FALSE(verifier.verify(changed, std::time(nullptr) + c.clockShift).ok());
    }
}

TEST_F(GatuService_, SynchronousSendRunsOnTheCallersThreadAndPassesTheGateway) {
    GatuRequest* request = clientRequest();
    // Method 1 goes out as GET; the request left at its default in the first test goes out as
    // POST.
    request->SetMethod(1);
    std::unique_ptr<GatuResponse> response(service->Send(request));
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(response->IsSuccess());
    // The response refers to the very object that was sent, not to a copy.
    EXPECT_EQ(response->GetRequest(), request);
    ASSERT_EQ(server.requestCount(), 1u);
    testsupport::GatewayCheck check = verify(0);
    EXPECT_TRUE(check.ok()) << check.report();
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(recorder.count(), 0u);  // a synchronous send has no callback
}

TEST_F(GatuService_, EveryKindOfReplyReachesTheCallerOnceAsWhatItIs) {
    struct Case {
        const char* name;
        testsupport::ScriptedReply reply;
        bool success;
        int32_t status;
        std::string code;
    };
    const std::string fallback = "FAIL_SYSTEM_ERROR";
    // HTTP 200 alone is not success: a bare SUCCESS reply counts as a failure with an empty code.
    // Where the gateway gave no code, the caller still gets one: the fallback for an HTML page, or
    // the status as text for an empty 404 (404) and a closed connection (-1).
    std::vector<Case> cases = {
        {"success", gw::success(), true, 200, "SUCCESS"},
        {"gzip", gw::gzipSuccess(), true, 200, "SUCCESS"},
        {"business failure", gw::businessFailure("FAIL_BIZ_X", "msg"), false, 200, "FAIL_BIZ_X"},
        {"bare SUCCESS", gw::bareSuccess(), false, 200, ""},
        {"html page", gw::htmlErrorPage(502), false, 502, fallback},
        {"empty 404", gw::empty404(), false, 404, "404"},
        {"closed connection", gw::closedConnection(), false, -1, "-1"},
        {"412", gw::flood412(), false, 412, "FAIL_SYS_FLOOD"},
        {"420", gw::threshold420(), false, 420, "FAIL_SYS_ILEGEL_SIGN"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        reply(cases[i].reply);
        ASSERT_EQ(service->SendAsync(clientRequest()), 0);
        // The recorder keeps the answers of earlier cases. In the third case i is 2, so three
        // answers are awaited and index 2 is its own; this works because no case starts before the
        // previous one was answered.
        ASSERT_TRUE(recorder.waitFor(i + 1));
        Answer answer = recorder.answers()[i];
        EXPECT_EQ(answer.success, cases[i].success);
        EXPECT_EQ(answer.status, cases[i].status);
        EXPECT_EQ(answer.code, cases[i].code);
        if (cases[i].status == -1) {
            EXPECT_FALSE(answer.message.empty());  // the transport's error text
        }
    }
    // One wait at the end covers all cases, and a late duplicate from any of them would raise the
    // total.
    expectNoMoreCallbacks(cases.size());
}

TEST_F(GatuService_, ExpiredRequestIsStampedWithTheServersClockAndSentAgain) {
    // Far behind the real clock, so a resend stamped with local time could not pass as one stamped
    // with server time.
    const int64_t serverTime = 1500000000;
    script({gw::requestExpired(serverTime), gw::success()});
    ASSERT_EQ(service->SendAsync(clientRequest()), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    expectNoMoreCallbacks(1);
    EXPECT_TRUE(recorder.answers()[0].success);

    ASSERT_EQ(server.requestCount(), 2u);
    // The first attempt still carries local time; the second is checked against the server's.
    EXPECT_TRUE(verify(0).ok()) << verify(0).report();
    testsupport::GatewayCheck resent = verify(1, serverTime);
    EXPECT_TRUE(resent.ok()) << resent.report();
    EXPECT_TRUE(service->timeCalibrated.load());
    // The offset is server time minus local time. With a local clock of 1700000000 it would be
    // -200000000. The 5 seconds allow for the time between the correction and this check.
    EXPECT_NEAR(static_cast<double>(service->timeOffset.load()),
                static_cast<double>(serverTime - std::time(nullptr)), 5);
    // The copy that was answered keeps the id of the request it was made from.
    EXPECT_EQ(recorder.answers()[0].requestId, 1);
}

TEST_F(GatuService_, ExpiredWithoutServerTimeIsSentAgainWithTheClockLeftAlone) {
    script({gw::requestExpired(), gw::success()});
    ASSERT_EQ(service->SendAsync(clientRequest()), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_TRUE(recorder.answers()[0].success);
    ASSERT_EQ(server.requestCount(), 2u);
    // The flag is checked besides the offset, since an offset of 0 could also come from a
    // correction by a server whose clock agrees.
    EXPECT_FALSE(service->timeCalibrated.load());
    EXPECT_EQ(service->timeOffset.load(), 0);
    testsupport::GatewayCheck resent = verify(1);  // still the local clock
    EXPECT_TRUE(resent.ok()) << resent.report();
}

TEST_F(GatuService_, AlwaysExpiredAsyncRequestIsSentFourTimesAndAnsweredOnceWithTheFailure) {
    // A script of one reply repeats it, so resending never helps and the limit on attempts ends
    // the exchange.
    reply(gw::requestExpired(1500000000));
    ASSERT_EQ(service->SendAsync(clientRequest()), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    expectNoMoreCallbacks(1);
    // One first attempt and three resends; the caller hears just the last outcome.
    EXPECT_EQ(server.requestCount(), 4u);
    Answer answer = recorder.answers()[0];
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.code, "FAIL_SYS_REQUEST_EXPIRED");
}

TEST_F(GatuService_, AlwaysExpiredSyncRequestIsSentTwice) {
    reply(gw::requestExpired(1500000000));
    std::unique_ptr<GatuResponse> response(service->Send(clientRequest()));
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(response->IsRequestExpired());
    // A synchronous send allows one resend, so the second expired reply is what the caller gets.
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(GatuService_, RequestsWithoutKeyApiOrVersionAreRefusedUnsent) {
    struct Case {
        const char* name;
        std::string appKey, api, version;
        // The two ways of sending report a refusal differently: SendAsync returns the negative
        // number and makes no callback, while Send returns a response with status 0 and the same
        // number as its code text.
        int32_t asyncResult;
        std::string syncCode;
    };
    std::vector<Case> cases = {
        {"no application key", "", kApi, "1.0", -2, "-2"},
        {"no API name", kAppKey, "", "1.0", -6, "-6"},
        {"no version", kAppKey, kApi, "", -6, "-6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The service was built in SetUp, so this works because the key is read from the
        // configuration at sending time. Setting it in each case also restores the key after the
        // first.
        ConfigGuard::config().appKey = c.appKey;
        GatuRequest* async = GatuRequest::Create(c.api, c.version);
        async->SetCallback(&CallbackRecorder::callback);
        async->SetUserData(&recorder);
        EXPECT_EQ(service->SendAsync(async), c.asyncResult);
        std::unique_ptr<GatuResponse> response(service->Send(GatuRequest::Create(c.api, c.version)));
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->GetStatusCode(), 0);
        EXPECT_EQ(response->GetRetInfo()->code, c.syncCode);
    }
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_EQ(server.requestCount(), 0u);
    // The last case left a valid key in place, so this code is due to the null request, which is
    // treated like a missing API name or version.
    EXPECT_EQ(service->SendAsync(nullptr), -6);
}

// A request that cannot be signed is never sent unsigned: the caller hears the signing's code, on its own
// thread before SendAsync returns, and the gateway sees nothing.
TEST_F(GatuService_, ARequestThatCannotBeSignedIsAnsweredWithTheCodeAndNotSent) {
    struct Case {
        const char* name;
        std::function<void(TestSigner&)> setUp;
        bool withSigner;
        std::string code;
    };
    // The signer's code is reported as an unsigned 32-bit number, so -1 becomes 4294967295. An
    // empty signature counts as no signature even if the signer reports success, and gives the
    // same 16000 as having no signer.
    std::vector<Case> cases = {
        {"no signer set", [](TestSigner&) {}, false, "16000"},
        {"the signer fails with its code", [](TestSigner& s) { s.failWith(1234); }, true, "1234"},
        {"a negative code, as unsigned", [](TestSigner& s) { s.failWith(-1); }, true, "4294967295"},
        {"success without a signature", [](TestSigner& s) { s.answerWith(""); }, true, "16000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSigner own;
        c.setUp(own);
        // With null the service falls back to the configured signer, and SetUp leaves none
        // configured.
        auto unsigned_ = makeService(c.withSigner ? &own : nullptr);
        // A recorder per case lets each count start at zero.
        CallbackRecorder heard;
        GatuRequest* async = clientRequest();
        async->SetUserData(&heard);
        // Unlike a refused request, this one is accepted with 0 and its failure arrives through
        // the callback.
        ASSERT_EQ(unsigned_->SendAsync(async), 0);
        // No wait is needed: the callback has already run inside SendAsync, and waiting would hide
        // it if it came later from another thread.
        ASSERT_EQ(heard.count(), 1u);
        Answer answer = heard.answers()[0];
        EXPECT_EQ(answer.thread, std::this_thread::get_id());
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.status, 0);
        std::unique_ptr<GatuResponse> response(unsigned_->Send(clientRequest()));
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->GetRetInfo()->code, c.code);
        EXPECT_EQ(server.requestCount(), 0u);
    }
}

TEST_F(GatuService_, TheSignerGetsTheKeyAndTheSignInputAndItsSignatureIsSentAsIs) {
    // The slash, plus, equals, ampersand and space would be altered by a wrong or repeated
    // encoding, so getting them back intact shows the signature survived the trip.
    signer.answerWith("fixed signature/+=&");
    std::unique_ptr<GatuResponse>(service->Send(clientRequest()));
    ASSERT_EQ(server.requestCount(), 1u);
    // The overall result is not asserted, because a fixed text is not the signature that the
    // test's key would give.
    testsupport::GatewayCheck sent = verify(0);
    EXPECT_EQ(sent.header("x-sign"), "fixed signature/+=&");
    std::vector<TestSigner::Asked> asked = signer.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].appKey, kAppKey);
    // Compares what the signer was asked to sign with the input the verifier holds for the
    // received request.
    EXPECT_EQ(asked[0].input, sent.signInput);
}

// The host sets its signer in the configuration; the process-wide service has no signer of its own.
TEST_F(GatuService_, TheConfiguredSignerSignsWhenTheServiceHasNone) {
    // Declared before the service, so it lives longer than the service that signs with it through
    // the configuration.
    TestSigner configured;
    ConfigGuard::config().signer = &configured;
    auto hosted = makeService(nullptr);
    std::unique_ptr<GatuResponse> response(hosted->Send(clientRequest()));
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(response->IsSuccess());
    EXPECT_EQ(configured.asked().size(), 1u);
    // The fixture's own signer belongs to another service and must not be drawn in.
    EXPECT_TRUE(signer.asked().empty());
    testsupport::GatewayCheck check = verify(0);
    EXPECT_TRUE(check.ok()) << check.report();
}

TEST_F(GatuService_, IdsFollowOneAnotherAndAPresetIdIsKept) {
    GatuRequest* first = clientRequest();
    GatuRequest* second = clientRequest();
    GatuRequest* preset = clientRequest();
    preset->SetRequestId(777);
    ASSERT_EQ(service->SendAsync(first), 0);
    ASSERT_EQ(service->SendAsync(second), 0);
    ASSERT_EQ(service->SendAsync(preset), 0);
    ASSERT_TRUE(recorder.waitFor(3));
    // A set, because the pool may deliver the three answers in any order. The fresh service
    // numbers its first two requests 1 and 2, and the preset 777 is left as it is.
    std::set<int32_t> ids;
    for (const Answer& answer : recorder.answers()) ids.insert(answer.requestId);
    EXPECT_EQ(ids, (std::set<int32_t>{1, 2, 777}));
}

TEST_F(GatuService_, AfterTheTransportIsDestroyedTheServiceUsesItsSuccessor) {
    // Lets running work end first, so that the manager is not destroyed under an exchange.
    ASSERT_TRUE(service->waitForIdle(5s));
    NetworkManager::DestroyInstance();
    ASSERT_EQ(service->SendAsync(clientRequest()), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_TRUE(recorder.answers()[0].success);
    service->CancelById(12345);  // reaches the new manager too
    std::unique_ptr<GatuResponse> response(service->Send(clientRequest()));
    EXPECT_TRUE(response->IsSuccess());
}

TEST_F(GatuService_, ARequestTimeoutBoundsItsOwnConnectionAndNoOther) {
    // Read before the send, to show afterwards that a request's own timeout does not alter the
    // setting shared by the process.
    const int32_t processWide = HttpClient::getInstance()->connectTimeout;
    UnansweredPort unanswered;
    ConfigGuard::config().dailyHost = "127.0.0.1:" + std::to_string(unanswered.port());
    GatuRequest* request = clientRequest();
    // One second. The limit of 10 below is loose on purpose for slow machines, yet fails if the
    // request's timeout is ignored for long.
    request->SetTimeout(1);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<GatuResponse> response(service->Send(request));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(response->IsSuccess());
    EXPECT_EQ(HttpClient::getInstance()->connectTimeout.load(), processWide);

    // Back to the working server: a plain request must succeed after the one that timed out.
    ConfigGuard::config().dailyHost = "127.0.0.1:" + std::to_string(server.port());
    std::unique_ptr<GatuResponse> next(service->Send(clientRequest()));
    EXPECT_TRUE(next->IsSuccess());
    EXPECT_EQ(HttpClient::getInstance()->connectTimeout.load(), processWide);
}

TEST_F(GatuService_, ARequestTimeoutBeyondWhatTheTransportTakesStillSends) {
    // 2147484 is the first number of seconds whose milliseconds no longer fit in a signed 32-bit
    // integer: 2147484000 against a maximum of 2147483647, while 2147483 still fits. INT_MAX is
    // the far end of the range.
    for (const int seconds : {2147484, INT_MAX}) {
        SCOPED_TRACE(seconds);
        GatuRequest* request = clientRequest();
        request->SetTimeout(seconds);
        std::unique_ptr<GatuResponse> response(service->Send(request));
        EXPECT_TRUE(response->IsSuccess()) << response->GetStatusCode();
        // A second request without a timeout shows that the extreme value leaves nothing behind.
        std::unique_ptr<GatuResponse> next(service->Send(clientRequest()));
        EXPECT_TRUE(next->IsSuccess()) << next->GetStatusCode();
    }
}

TEST_F(GatuService_, NetworkTypeAndExtraHeadersOnTheWire) {
    struct Case {
        const char* networkType;
        std::string nq;
    };
    // The header depends on the exact spelling: wifi and 2g are passed on, while 4g and the
    // upper-case WIFI send no header at all.
    std::vector<Case> cases = {{"wifi", "wifi"}, {"2g", "2g"}, {"4g", ""}, {"WIFI", ""}};
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].networkType);
        GatuRequest* request = clientRequest();
        request->SetNetworkType(cases[i].networkType);
        // Added in reverse order on purpose; the headers come out sorted by name.
        request->AddHeader("z-extra", "2");
        request->AddHeader("a-extra", "v 1");
        // A line break in a value would start a header line of its own, so this header is dropped
        // as a whole and neither part of it appears in the list expected below.
        request->AddHeader("bad", "x\r\ninjected: 1");
        std::unique_ptr<GatuResponse>(service->Send(request));
        // Each send is complete before the next begins, so the index of the case is also the index
        // of its request.
        testsupport::GatewayCheck check = verify(i);
        EXPECT_TRUE(check.ok()) << check.report();
        EXPECT_EQ(check.header("x-nq"), cases[i].nq);
        // Tells a header that is absent from one sent with an empty value, which the comparison
        // above cannot do.
        EXPECT_EQ(server.requests()[i].hasHeader("x-nq"), !cases[i].nq.empty());
        EXPECT_EQ(check.extraHeaders, (std::vector<std::string>{"a-extra:v 1", "z-extra:2"}));
    }
}

// The sink is a plain function without user data, so its text has to be collected in globals. The
// lock is there because the library may call it from other threads.
std::mutex g_sunkLock;
std::string g_sunk;

void sinkDiagnostic(const char* text) {
    std::lock_guard hold(g_sunkLock);
    g_sunk += text;
}

// The library's diagnostics go to the host's sink and nowhere else: standard output stays the host's.
// A request's dump says what was asked where (method, address, header names) but never what it
// carries: no key, session, signature or other header value, and not the data of a GET's query.
TEST_F(GatuService_, DiagnosticsGoToTheHostsSinkAndNeverShowWhatARequestCarries) {
    {
        std::lock_guard hold(g_sunkLock);
        // The text is global and survives from one test to the next, so it starts empty here.
        g_sunk.clear();
    }
    ConfigGuard::config().diagnosticSink = &sinkDiagnostic;
    ConfigGuard::config().latitude = "31.23";
    ConfigGuard::config().longitude = "121.47";
    GatuConfig::RegisterMultiAccountSession("", "secret-session-id", "user-7");
    GatuRequest* request = clientRequest("{\\\"accessToken\\\":\\\"tok-secret\\\"}");
    // GET puts the data into the address, which the dump prints, so this is the method by which
    // the token could show up there.
    request->SetMethod(1);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::unique_ptr<GatuResponse> response(service->Send(request));
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Unset before the text is read, so that the later steps add nothing to it.
    ConfigGuard::config().diagnosticSink = nullptr;
    std::string sunk;
    {
        std::lock_guard hold(g_sunkLock);
        sunk = g_sunk;
    }
    EXPECT_EQ(out, "");
    // Searches for the library's dump instead of expecting no output, so unrelated text on
    // standard error does not fail the test.
    EXPECT_EQ(err.find("GatuRequest"), std::string::npos) << err;
    ASSERT_EQ(server.requestCount(), 1u);
    // Without this, a missing token in the dump could simply mean that it was never part of the
    // request.
    EXPECT_NE(server.requests()[0].target.find("tok-secret"), std::string::npos) << "the token was sent";
    std::string signature = verify(0).header("x-sign");
    // An empty string is found in any text, so the search for the signature below needs a real
    // one.
    ASSERT_FALSE(signature.empty());
    EXPECT_NE(sunk.find("sync GatuRequest id = "), std::string::npos) << sunk;
    EXPECT_NE(sunk.find("requestMethod:0\nrequestUrl:https://"), std::string::npos) << sunk;
    EXPECT_NE(sunk.find("requestHeaders:\n"), std::string::npos) << sunk;
    // The line breaks on both sides require a line holding the name alone, with no value after it.
    for (const char* name : {"\nx-appkey\n", "\nx-sid\n", "\nx-sign\n", "\nx-uid\n", "\nx-location\n"})
        EXPECT_NE(sunk.find(name), std::string::npos) << name << sunk;
    // The question mark stands for the query: the printed address has to end before it.
    for (const std::string& secret :
         {std::string(kAppKey), std::string("secret-session-id"), signature, std::string("user-7"),
          std::string("121.47"), std::string("tok-secret"), std::string("?")})
        EXPECT_EQ(sunk.find(secret), std::string::npos) << secret << "\n" << sunk;
    EXPECT_TRUE(verify(0).ok()) << verify(0).report();
}

// Five held exchanges fill the HTTP pool, so a sixth request waits in its queue.
class GatuServiceCancel : public GatewayFixture {
protected:
    void fillThePool() {
        // A new gate for each call, since the one from an earlier round is already open.
        gate = server.makeGate();
        testsupport::ScriptedReply held = gw::success();
        // The replies handed out are copies that share this gate, so opening it once releases all
        // five.
        held.hold = gate;
        reply(held);
        size_t seen = server.requestCount();
        for (int i = 0; i < 5; ++i) ASSERT_EQ(service->SendAsync(clientRequest()), 0);
        // Waits until the gateway has the five requests, so they occupy the pool and are not
        // merely queued. The server's count is a running total: in a second round it starts at 5
        // and has to reach 10.
        ASSERT_TRUE(server.waitForRequests(seen + 5));
    }
    std::shared_ptr<testsupport::Gate> gate;
};

TEST_F(GatuServiceCancel, AQueuedRequestIsWithdrawnAndNeverAnswered) {
    for (bool byId : {false, true}) {
        SCOPED_TRACE(byId ? "by id" : "by request");
        // Recorder and server both keep counting across the two rounds, so each round measures
        // from where it began.
        size_t before = recorder.count();
        size_t seen = server.requestCount();
        fillThePool();
        GatuRequest* queued = clientRequest();
        // Set in advance so that the cancel below can name it; otherwise the service would assign
        // the next number.
        queued->SetRequestId(4242);
        ASSERT_EQ(service->SendAsync(queued), 0);
        if (byId)
            service->CancelById(4242);
        else
            service->Cancel(queued);
        // The withdrawn request is forgotten at once, and just the five held ones remain.
        EXPECT_EQ(service->inFlightCount(), 5u);
        gate->open();
        ASSERT_TRUE(recorder.waitFor(before + 5));
        expectNoMoreCallbacks(before + 5);
        // The pool is free again by now, so a request left in the queue would have reached the
        // gateway.
        EXPECT_EQ(server.requestCount(), seen + 5);
    }
}

TEST_F(GatuServiceCancel, ARequestCancelledInFlightGetsNoCallbackWhenItsReplyArrives) {
    fillThePool();
    GatuRequest* inFlight =
        clientRequest();  // not sent: used to show Cancel of an unknown request does nothing
    service->Cancel(inFlight);
    service->CancelById(-1);
    EXPECT_EQ(service->inFlightCount(), 5u);
    std::vector<testsupport::RecordedRequest> seen = server.requests();
    // Cancel the first of the five held ones by its id; its transfer runs on.
    service->CancelById(1);
    gate->open();
    ASSERT_TRUE(recorder.waitFor(4));
    // Four answers could also mean that the fifth is late. Waiting for all five exchanges to
    // finish shows that its reply came and was kept from the caller.
    ASSERT_TRUE(server.waitForFinished(5));
    EXPECT_TRUE(service->waitForIdle(5s));
    expectNoMoreCallbacks(4);
    for (const Answer& answer : recorder.answers()) EXPECT_NE(answer.requestId, 1);
    // A request whose answer was delivered is no longer known.
    service->CancelById(2);
    EXPECT_EQ(recorder.count(), 4u);
    // The unsent request is still the test's; sending it now works as usual.
    ASSERT_EQ(service->SendAsync(inFlight), 0);
    ASSERT_TRUE(recorder.waitFor(5));
}

}  // namespace
}  // namespace gatu_test
