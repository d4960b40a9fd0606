// The test gateway itself: a request the client would never send is caught and answered as a failure
// that names what is wrong, so no bad request passes silently; stalls hold and release.
#include <condition_variable>

#include "GatuRequest.h"
#include "GatuResponse.h"
#include "GatuService.h"
#include "NetworkFixture.h"

namespace network_test {
namespace {

struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    bool arrived = false;
    std::string code, message;
};

// Takes over the response and deletes it; a null one leaves code and message empty but still
// counts as arrived. Notifying under the lock keeps the waiting test from returning, and so
// destroying the Answer on its stack, while notify_all() is still running.
void record(GatuResponse* response, void* userData) {
    auto* answer = static_cast<Answer*>(userData);
    std::lock_guard<std::mutex> hold(answer->mutex);
    if (response && response->GetRetInfo()) {
        answer->code = response->GetRetInfo()->code;
        answer->message = response->GetRetInfo()->message;
    }
    delete response;
    answer->arrived = true;
    answer->done.notify_all();
}

TEST_F(NetworkTest, ARequestNotShapedLikeTheClientsIsCaughtAndNamed) {
    Answer answer;
    // Three things are wrong on purpose: version "2.0", no raw JSON type, and data without
    // requestStr. They match the three names searched for and the three problems counted below.
    GatuRequest* request = GatuRequest::Create(GatuApi::logout, "2.0");
    request->SetNeedSession(false);
    request->SetJsonData(R"({"model":{}})");
    request->SetCallback(&record);
    request->SetUserData(&answer);
    ASSERT_EQ(GatuService::GetInstance()->SendAsync(request), 0);
    std::unique_lock<std::mutex> hold(answer.mutex);
    // The predicate also covers a reply that came before the wait began.
    ASSERT_TRUE(answer.done.wait_for(hold, 15s, [&] { return answer.arrived; }));
    EXPECT_EQ(answer.code, testsupport::TestGateway::kCheckFailedCode);
    for (const char* named : {"version", "type=rawjson", "requestStr"})
        EXPECT_NE(answer.message.find(named), std::string::npos)
            << named << " not named in: " << answer.message;
    EXPECT_EQ(gateway.problems().size(), 3u);
}

TEST_F(NetworkTest, AStalledReplyWaitsForItsRelease) {
    gateway.inject("", testsupport::GatewayFault::stall(), 1);
    gatuLogout(&delegate);
    ASSERT_TRUE(gateway.waitForCalls(1));
    // The condition is never true, so this pumps for the full 100 ms. An answer that had slipped
    // through would be delivered by then.
    pumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(delegate.count(), 0u);
    gateway.releaseStalls();
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, 1));
    EXPECT_TRUE(delegate.outcomes()[0].success);

    gatuLogout(&delegate);  // the fault was for one call only
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, 2));
}

TEST_F(NetworkTest, AnswersCanBeAddedAndFaultsAimedAtOneApi) {
    gateway.setAnswer(CVNetWork::kSongsApi, R"({"songs":[{"songId":"1001"}]})");
    // Computes the reply from the request itself: seed "s1" comes back as {"echo":"s1"}.
    gateway.setResponder("gatu.ruvarira.recommend.songservice.getroamingsongs",
                         [](const auto& call) { return R"({"echo":")" + call.modelText("seed") + R"("})"; });
    // Injected before the other calls, yet meant for logout alone, so the first two requests must
    // still succeed.
    gateway.inject(GatuApi::logout, testsupport::GatewayFault::businessFailure("FAIL_BIZ_X", "only logout"),
                   1);
    CVNetWork* hub = CVNetWork::getInstance();
    hub->requestGatu(CVNetWork::kSongsApi, {{"songIds", "1001"}}, &delegate);
    // Waiting after each request keeps the outcomes in sending order, which the indexes below rely
    // on.
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, 1));
    hub->requestGatu("gatu.ruvarira.recommend.songservice.getroamingsongs", {{"seed", "s1"}}, &delegate);
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, 2));
    gatuLogout(&delegate);
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, 3));
    // An unknown API gets its own failure code but is not recorded as a problem, as the last check
    // shows.
    hub->requestGatu("gatu.ruvarira.no.such.api", {}, &delegate);
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, 4));

    const std::vector<Outcome> outcomes = delegate.outcomes();
    EXPECT_EQ(outcomes[0].data, R"({"songs":[{"songId":"1001"}]})");
    EXPECT_EQ(outcomes[1].data, R"({"echo":"s1"})");
    EXPECT_EQ(outcomes[2].code, "FAIL_BIZ_X");
    EXPECT_EQ(outcomes[3].code, testsupport::TestGateway::kUnknownApiCode);
    expectNoGatewayProblems();
}

}  // namespace
}  // namespace network_test
