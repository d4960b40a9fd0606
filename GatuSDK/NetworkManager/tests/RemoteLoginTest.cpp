// Remote login: requests that need a session wait for their account's login, are sent again once when it
// succeeds and answered once with a failure when it does not; dispatch to single- and multi-account
// implementations.
#include <gtest/gtest.h>

#include "FakeRemoteLogin.h"
#include "GatuServiceFixture.h"
#include "login/LoginHandler.h"

namespace gatu_test {
namespace {

namespace gw = testsupport::gateway;
using Outcome = FakeMultiAccountLogin::Outcome;

// Runs a gateway service against a scripted server and a fake multi-account login, and checks what
// becomes of requests that need a session. The usual path is to send a request, wait until the
// fake has been asked to log the account in, end that login with a chosen outcome, and then count
// callbacks, exchanges and parked requests. Parked requests are kept per account outside the
// fixture, so each test must leave none behind. The dispatch test at the end works on RemoteLogin
// directly, without a service.
class RemoteLoginFlow : public GatewayFixture {
protected:
    void SetUp() override {
        GatewayFixture::SetUp();
        RemoteLogin::setLoginImpl(&login);
    }
    // The list holds the accounts these tests send for, plus "Default", the name the empty account
    // resolves to. A test that uses another account must add it here.
    void TearDown() override {
        // Nothing of this test may stay parked once its service is gone.
        for (const char* account : {"acc", "other", "Default"}) dropPendingRequests(account, "test over");
        GatewayFixture::TearDown();
    }
    // The account name selects both the session whose x-sid goes out with the request and the
    // login that the request waits for.
    GatuRequest* sessionRequest(const std::string& account) {
        GatuRequest* request = clientRequest();
        request->SetNeedSession(true);
        request->SetAccount(account);
        return request;
    }
    FakeMultiAccountLogin login;
};

TEST_F(RemoteLoginFlow, SessionExpiredReplyWaitsForTheLoginAndIsSentAgainOnce) {
    login.setContext("acc", {"s1", "u1"});
    // Replies are used up in order: the expired one answers the first sending, the success answers
    // the resend.
    script({gw::sessionExpired(), gw::success()});
    ASSERT_EQ(service->SendAsync(sessionRequest("acc")), 0);
    // The expired reply arrives asynchronously, so the checks below hold only after the login has
    // been seen to start.
    ASSERT_TRUE(login.waitForLogins(1));
    EXPECT_EQ(login.logins(), std::vector<std::string>{"acc"});
    // One parked request and no callback: the expired reply is held back from the caller while the
    // outcome of the login is open.
    EXPECT_EQ(pendingRequestCount(), 1u);
    EXPECT_EQ(recorder.count(), 0u);

    // The implementation ends the old session and reports a new one.
    GatuConfig::LogoutMultiAccountSession("acc");
    // The new context has to be in place before the login is finished, because finishing it
    // triggers the resend, which must carry s2 and u2.
    login.setContext("acc", {"s2", "u2"});
    ASSERT_TRUE(login.finish("acc", Outcome::Success));
    ASSERT_TRUE(recorder.waitFor(1));
    // Catches a second answer, for example one for the expired reply in addition to the one for
    // the resend.
    expectNoMoreCallbacks(1);
    EXPECT_TRUE(recorder.answers()[0].success);
    EXPECT_EQ(pendingRequestCount(), 0u);

    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(verify(0).header("x-sid"), "s1");
    // The resend is checked as a complete request, not just for its new session headers: it has to
    // be assembled again for s2 rather than repeated.
    testsupport::GatewayCheck resent = verify(1);
    EXPECT_TRUE(resent.ok()) << resent.report();
    EXPECT_EQ(resent.header("x-sid"), "s2");
    EXPECT_EQ(resent.header("x-uid"), "u2");
}

TEST_F(RemoteLoginFlow, ARequestWhoseSessionKeepsExpiringIsAnsweredOnceWhenItsRetriesAreUsedUp) {
    login.setContext("acc", {"s1", "u1"});
    // With no script set, this reply answers every exchange, so each resend expires as well.
    reply(gw::sessionExpired());
    ASSERT_EQ(service->SendAsync(sessionRequest("acc")), 0);
    // Four rounds are the first sending and three resends. Rounds 1 to 3 each end in a resend that
    // expires and starts the next login; the fourth login also succeeds, but no retry is left, so
    // the request is answered instead of sent a fifth time.
    for (size_t round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(login.waitForLogins(round));
        ASSERT_TRUE(server.waitForRequests(round));
        ASSERT_TRUE(login.finish("acc", Outcome::Success));
    }
    ASSERT_TRUE(recorder.waitFor(1));
    expectNoMoreCallbacks(1);
    EXPECT_EQ(recorder.answers()[0].code, "FAIL_SYS_SESSION_EXPIRED");
    EXPECT_EQ(recorder.answers()[0].message, "retries used up");
    EXPECT_EQ(server.requestCount(), 4u);
    EXPECT_EQ(pendingRequestCount(), 0u);
}

// Both outcomes give the same code and differ only in the message. One exchange per case shows
// that a login that did not succeed causes no resend, and the second case shows that a new login
// can start after a failed one.
TEST_F(RemoteLoginFlow, AFailedOrCancelledLoginAnswersTheWaitingRequestOnceWithAFailure) {
    struct Case {
        Outcome outcome;
        std::string message;
    };
    std::vector<Case> cases = {{Outcome::Fail, "login failed"}, {Outcome::Cancel, "login cancelled"}};
    login.setContext("acc", {"s1", "u1"});
    reply(gw::sessionExpired());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].message);
        ASSERT_EQ(service->SendAsync(sessionRequest("acc")), 0);
        ASSERT_TRUE(login.waitForLogins(i + 1));
        ASSERT_TRUE(login.finish("acc", cases[i].outcome));
        ASSERT_TRUE(recorder.waitFor(i + 1));
        Answer answer = recorder.answers()[i];
        EXPECT_FALSE(answer.success);
        EXPECT_EQ(answer.code, "FAIL_SYS_SESSION_EXPIRED");
        EXPECT_EQ(answer.message, cases[i].message);
        EXPECT_EQ(pendingRequestCount(), 0u);
    }
    expectNoMoreCallbacks(cases.size());
    EXPECT_EQ(server.requestCount(), cases.size());
}

// Here the missing session is noticed before sending, so the requests are parked without any
// exchange, unlike those parked after an expired reply.
TEST_F(RemoteLoginFlow, RequestsOfAnAccountWithoutSessionWaitUnsentAndOnlyThatAccountsLoginReleasesThem) {
    login.setValid("acc", false);
    login.setValid("other", false);
    ASSERT_EQ(service->SendAsync(sessionRequest("acc")), 0);
    ASSERT_EQ(service->SendAsync(sessionRequest("other")), 0);
    ASSERT_EQ(service->SendAsync(sessionRequest("acc")), 0);  // its login is under way: none starts
    EXPECT_EQ(login.logins(), (std::vector<std::string>{"acc", "other"}));
    EXPECT_EQ(pendingRequestCount(), 3u);
    EXPECT_EQ(recorder.count(), 0u);  // waiting is not an answer
    EXPECT_EQ(server.requestCount(), 0u);

    // Validity and context are set before the login ends, so that the released requests find a
    // session and go out with s9.
    login.setValid("acc", true);
    login.setContext("acc", {"s9", "u9"});
    ASSERT_TRUE(login.finish("acc", Outcome::Success));
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(pendingRequestCount(), 1u);  // the other account's request still waits
    ASSERT_EQ(server.requestCount(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        testsupport::GatewayCheck check = verify(i);
        EXPECT_TRUE(check.ok()) << check.report();
        EXPECT_EQ(check.header("x-sid"), "s9");
    }
    // A set, because the two released requests may be answered in either order. Ids follow the
    // order of sending, held requests included: "acc" has 1 and 3, "other" has 2.
    std::set<int32_t> ids;
    for (const Answer& answer : recorder.answers()) ids.insert(answer.requestId);
    EXPECT_EQ(ids, (std::set<int32_t>{1, 3}));

    ASSERT_TRUE(login.finish("other", Outcome::Fail));
    ASSERT_TRUE(recorder.waitFor(3));
    expectNoMoreCallbacks(3);
    EXPECT_EQ(recorder.answers()[2].requestId, 2);
    EXPECT_EQ(recorder.answers()[2].code, "FAIL_SYS_SESSION_EXPIRED");
}

// Send hands the expired reply straight to its caller, together with the request, so parking that
// request as well would give it two owners. The login is started all the same.
TEST_F(RemoteLoginFlow, ASynchronousRequestIsNeverParkedWithTheReplyItsCallerOwns) {
    login.setContext("acc", {"s1", "u1"});
    reply(gw::sessionExpired());
    std::unique_ptr<GatuResponse> response(service->Send(sessionRequest("acc")));
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(response->IsSessionExpired());
    EXPECT_NE(response->GetRequest(), nullptr);
    EXPECT_EQ(pendingRequestCount(), 0u);
    EXPECT_EQ(login.logins(), std::vector<std::string>{"acc"});  // the next send finds a session
}

// A null result is the caller's whole answer when the account has no session. The request stays
// parked until the login ends and is then dropped, where an asynchronous one would be sent.
TEST_F(RemoteLoginFlow, ASynchronousRequestHeldForALoginIsNotHandedOutAndEndsWithTheLogin) {
    login.setValid("acc", false);
    EXPECT_EQ(service->Send(sessionRequest("acc")), nullptr);
    EXPECT_EQ(pendingRequestCount(), 1u);
    login.setValid("acc", true);
    ASSERT_TRUE(login.finish("acc", Outcome::Success));
    // Its caller has had its answer: the request is not sent behind its back, and not kept either.
    EXPECT_EQ(pendingRequestCount(), 0u);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(recorder.count(), 0u);
}

// Uses the base fixture, so this test installs no login; with nothing to wait for, the failure
// goes directly to the callback.
TEST_F(GatewayFixture, WithoutALoginImplementationASessionExpiredReplyReachesTheCaller) {
    GatuRequest* request = clientRequest();
    request->SetNeedSession(true);
    reply(gw::sessionExpired());
    ASSERT_EQ(service->SendAsync(request), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    expectNoMoreCallbacks(1);
    EXPECT_EQ(recorder.answers()[0].code, "FAIL_SYS_SESSION_EXPIRED");
    EXPECT_EQ(pendingRequestCount(), 0u);
}

TEST(RemoteLogin, DispatchByAccountOrWithoutOne) {
    // Static storage keeps both fakes alive beyond the test body, since setLoginImpl is given
    // plain pointers.
    static FakeMultiAccountLogin multi;
    static FakeSingleLogin single;
    RemoteLogin::reset();
    // With nothing installed each session counts as valid, so requests are not held for a login
    // that could never come.
    EXPECT_TRUE(RemoteLogin::isSessionValid("x"));
    EXPECT_EQ(RemoteLogin::getLoginContext("x"), nullptr);
    RemoteLogin::login("x");  // nothing installed: nothing happens

    RemoteLogin::setLoginImpl(&multi);
    RemoteLogin::setLoginImpl(nullptr);  // keeps the installed one
    multi.setValid("Default", false);
    // RemoteLogin turns the empty account into "Default" before asking the implementation, which
    // is why this sees the invalid entry set above.
    EXPECT_FALSE(RemoteLogin::isSessionValid(""));
    EXPECT_TRUE(RemoteLogin::isSessionValid("acc"));
    EXPECT_EQ(multi.seenAccounts(), (std::vector<std::string>{"Default", "acc"}));
    // The exported account-less forms stand for the empty account.
    const IRemoteLogin* asSingle = &multi;
    asSingle->isSessionValid();
    // Called on the interface itself, the form without an account passes the empty name on
    // unchanged; the mapping to "Default" belongs to RemoteLogin.
    EXPECT_EQ(multi.seenAccounts().back(), "");
    RemoteLogin::login("");
    RemoteLogin::login("");  // under way: nothing new starts
    EXPECT_EQ(multi.logins(), std::vector<std::string>{"Default"});

    RemoteLogin::reset();
    RemoteLogin::setLoginImpl(&single);
    RemoteLogin::login("acc");
    EXPECT_EQ(single.logins(), 1);
    // A single-account implementation reports its own login state, and while this flag is set a
    // further login call is not passed on.
    single.logining = true;
    RemoteLogin::login("acc");
    EXPECT_EQ(single.logins(), 1);
    EXPECT_FALSE(RemoteLogin::isSessionValid("acc"));  // a login under way means no valid session
    RemoteLogin::reset();

    EXPECT_EQ(LoginHandler::forAccount("")->account, "Default");
    // Compares pointers: both names must share one handler, or a login under way for one would go
    // unnoticed for the other.
    EXPECT_EQ(LoginHandler::forAccount("Default"), LoginHandler::forAccount(""));
}

}  // namespace
}  // namespace gatu_test
