// The filter chains and the error-handler registry: where a chain starts and stops, which handler a failed
// response goes to, and a resend asked for by a handler.
#include <gtest/gtest.h>

#include "GatuServiceFixture.h"
#include "errors/CacheHandler.h"
#include "errors/ErrorHandlerRegistry.h"
#include "errors/FloodProtectionHandler.h"
#include "errors/IllegalSignErrorHandler.h"
#include "errors/RequestExpiredHandler.h"
#include "errors/SessionExpiredHandler.h"
#include "errors/ThresholdHandler.h"
#include "filters/CacheBeforeFilter.h"
#include "filters/ErrorHandlerAfterFilter.h"
#include "filters/FilterManager.h"
#include "filters/LoginBeforeFilter.h"
#include "filters/SetupRequestBeforeFilter.h"
#include "filters/TKBeforeFilter.h"
#include "filters/ThresholdBeforeFilter.h"
#include "filters/TimeCalibrationAfterFilter.h"

namespace gatu_test {
namespace {

namespace gw = testsupport::gateway;

// Notes its name in the shared log; stops the chain when told to.
class RecordingBefore : public BeforeFilter {
public:
    RecordingBefore(const char* name, std::vector<std::string>* log, bool stop = false)
        : name_(name), log_(log), stop_(stop) {}
    const char* getName() override { return name_; }
    void doFilter(GatuRequest*, FilterResult* result) override {
        log_->push_back(name_);
        // Any run goes on after status 0 and ends after status 1, as the stopping chains below
        // show.
        result->status = stop_ ? 1 : 0;
    }

private:
    // Kept as a pointer and not copied, so the string must outlive the filter; the literals used
    // here do.
    const char* name_;
    std::vector<std::string>* log_;
    bool stop_;
};

// The counterpart for after-filters. Its name serves the log alone, as no start name is given to
// runAfter().
class RecordingAfter : public AfterFilter {
public:
    RecordingAfter(std::string name, std::vector<std::string>* log, bool stop = false)
        : name_(std::move(name)), log_(log), stop_(stop) {}
    void doFilter(GatuRequest*, GatuResponse*, FilterResult* result) override {
        log_->push_back(name_);
        result->status = stop_ ? 1 : 0;
    }

private:
    std::string name_;
    std::vector<std::string>* log_;
    bool stop_;
};

// Checks the start rule on five filters that never stop, then the stop rule on chains that do,
// then the empty chains.
TEST(FilterChain, TheBeforeChainStartsAtTheNamedFilterAndStopsWhereAFilterSaysSo) {
    std::vector<std::string> log;
    const char* names[] = {"b_setup_request", "b_login", "b_cache", "b_threshold", "b_tk"};
    std::vector<std::unique_ptr<BeforeFilter>> before;
    for (const char* name : names) before.push_back(std::make_unique<RecordingBefore>(name, &log));
    FilterManager manager(std::move(before), {});
    GatuRequestImpl request("a.b", "1.0");

    struct Case {
        const char* start;
        size_t ran;
    };
    // The count runs from the named filter to the end: "b_cache" is third of five, so 3 run, and a
    // null start runs all 5. A name that matches none, a different case included, runs nothing and
    // still gives status 0.
    for (const Case& c : {Case{nullptr, 5}, Case{"b_setup_request", 5}, Case{"b_cache", 3}, Case{"b_tk", 1},
                          Case{"unknown", 0}, Case{"B_CACHE", 0}}) {
        SCOPED_TRACE(c.start ? c.start : "(none)");
        // The filters of all cases write to one log, so it must be emptied before each run for the
        // size to mean this run.
        log.clear();
        std::unique_ptr<FilterResult> result = manager.runBefore(&request, c.start);
        EXPECT_EQ(result->status, 0);
        EXPECT_EQ(result->response, nullptr);
        ASSERT_EQ(log.size(), c.ran);
        if (c.ran) {
            // With no filter stopping, the chain must reach its end wherever it started.
            EXPECT_EQ(log.back(), "b_tk");
        }
    }

    std::vector<std::unique_ptr<BeforeFilter>> stopping;
    stopping.push_back(std::make_unique<RecordingBefore>("one", &log));
    stopping.push_back(std::make_unique<RecordingBefore>("two", &log, true));
    stopping.push_back(std::make_unique<RecordingBefore>("three", &log));
    std::vector<std::unique_ptr<AfterFilter>> after;
    after.push_back(std::make_unique<RecordingAfter>("first", &log, true));
    after.push_back(std::make_unique<RecordingAfter>("second", &log));
    FilterManager stopper(std::move(stopping), std::move(after));
    log.clear();
    EXPECT_EQ(stopper.runBefore(&request, nullptr)->status, 1);
    GatuResponseImpl response;
    EXPECT_EQ(stopper.runAfter(&request, &response)->status, 1);
    // The log is not cleared between the two runs, so one comparison covers both: "two" keeps
    // "three" from running, and "first" keeps "second" from running.
    EXPECT_EQ(log, (std::vector<std::string>{"one", "two", "first"}));
    // Without a request or a response there is no result object at all, so a caller must test the
    // pointer before it reads the status.
    EXPECT_EQ(stopper.runAfter(nullptr, &response), nullptr);
    EXPECT_EQ(stopper.runAfter(&request, nullptr), nullptr);

    FilterManager empty({}, {});
    // An empty chain differs from a missing argument: it gives a result, with status 0.
    EXPECT_EQ(empty.runBefore(&request, nullptr)->status, 0);
    EXPECT_EQ(empty.runAfter(&request, &response)->status, 0);
}

// A chain start is matched against these exact names, so a renamed filter would make a start at
// its old name run nothing.
TEST(FilterChain, TheGatewaysBeforeFiltersCarryTheirNames) {
    EXPECT_STREQ(SetupRequestBeforeFilter().getName(), "b_setup_request");
    EXPECT_STREQ(LoginBeforeFilter().getName(), "b_login");
    EXPECT_STREQ(CacheBeforeFilter().getName(), "b_cache");
    EXPECT_STREQ(ThresholdBeforeFilter().getName(), "b_threshold");
    EXPECT_STREQ(TKBeforeFilter().getName(), "b_tk");
}

// Makes a response with no request attached; the caller owns it. The status and code are free to
// disagree, which the dispatch table needs.
GatuResponseImpl* failedResponse(int32_t status, const std::string& code) {
    auto* response = new GatuResponseImpl();
    response->statusCode = status;
    response->retInfo = std::make_unique<RetInfo>(RetInfo{code, "m"});
    return response;
}

TEST(ErrorHandlerRegistry_, AFailedResponseGoesToTheHandlerOfItsStatusElseOfItsCode) {
    // What the service registers when it is made.
    CacheHandler::instance();
    FloodProtectionHandler::instance();
    ThresholdHandler::instance();
    RequestExpiredHandler::instance();
    SessionExpiredHandler::instance();
    IllegalSignErrorHandler::instance();
    // The shared registry, whose entries last beyond this test; the tests below make their own so
    // that their handlers do not end up here.
    ErrorHandlerRegistry* registry = ErrorHandlerRegistry::instance();
    struct Case {
        int32_t status;
        const char* code;
        ErrorHandler* handler;
    };
    // The status is looked at first: ERR_SID_INVALID goes to the flood handler with 412 but to the
    // session handler with 200. Codes match exactly, so the lower-case spelling and the one with
    // its last two words swapped both fall to the default handler.
    std::vector<Case> cases = {
        {304, "", CacheHandler::instance()},
        {410, "X", FloodProtectionHandler::instance()},
        {412, "ERR_SID_INVALID", FloodProtectionHandler::instance()},
        {419, "X", FloodProtectionHandler::instance()},
        {420, "FAIL_SYS_ILEGEL_SIGN", ThresholdHandler::instance()},
        {499, "X", ThresholdHandler::instance()},
        {599, "X", ThresholdHandler::instance()},
        {200, "ERR_SID_INVALID", SessionExpiredHandler::instance()},
        {200, "FAIL_SYS_ILEGEL_SIGN", IllegalSignErrorHandler::instance()},
        {200, "FAIL_SYS_EXPIRED_REQUEST", RequestExpiredHandler::instance()},
        {200, "FAIL_SYS_REQUEST_EXPIRED", registry->defaultHandler()},
        {500, "FAIL_BIZ_X", registry->defaultHandler()},
        {409, "err_sid_invalid", registry->defaultHandler()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.code);
        std::unique_ptr<GatuResponseImpl> response(failedResponse(c.status, c.code));
        EXPECT_EQ(registry->handlerFor(response.get()), c.handler);
        // 0 means no resend. None of these handlers, the default one included, asks for one for a
        // response without a request.
        EXPECT_EQ(registry->dispatch(response.get()), 0);
    }
}

// Asks for a resend every time, and counts.
class ResendHandler : public ErrorHandler {
public:
    int32_t handle(GatuResponse*) override {
        ++calls;
        return 1;
    }
    // Atomic so that the count holds when handle() runs on another thread than the one that reads
    // it.
    std::atomic<int> calls{0};
};

TEST(ErrorHandlerAfterFilter_, ASuccessIsNeverDispatched) {
    ErrorHandlerRegistry registry;
    ResendHandler handler;
    // Registered for 200, the status both responses below carry, so only the test for success can
    // keep the handler from being called.
    registry.registerStatus(200, &handler);
    ErrorHandlerAfterFilter filter(&registry);
    GatuRequestImpl request("a.b", "1.0");
    std::unique_ptr<GatuResponseImpl> success(failedResponse(200, "SUCCESS"));
    FilterResult result;
    filter.doFilter(&request, success.get(), &result);
    EXPECT_EQ(handler.calls.load(), 0);
    std::unique_ptr<GatuResponseImpl> failure(failedResponse(200, "FAIL_BIZ"));
    filter.doFilter(&request, failure.get(), &result);  // no service: nothing is sent
    EXPECT_EQ(handler.calls.load(), 1);
    // The handler asked for a resend, but without a service that request has no effect on the
    // chain, which goes on.
    EXPECT_EQ(result.status, 0);
}

// The gateway's chains, with a registry whose 412 handler asks for a resend.
class HandlerResend : public GatewayFixture {
protected:
    // The base SetUp() comes first and the service last: the service is given a bare pointer to
    // the chains, so they must be complete by then and outlive its use of them.
    void SetUp() override {
        GatewayFixture::SetUp();
        registry.registerStatus(412, &handler);
        std::vector<std::unique_ptr<BeforeFilter>> before;
        // Three of the five gateway before-filters are used; the threshold and tk ones are left
        // out.
        before.push_back(std::make_unique<SetupRequestBeforeFilter>());
        before.push_back(std::make_unique<LoginBeforeFilter>());
        before.push_back(std::make_unique<CacheBeforeFilter>());
        std::vector<std::unique_ptr<AfterFilter>> after;
        after.push_back(std::make_unique<TimeCalibrationAfterFilter>());
        after.push_back(std::make_unique<ErrorHandlerAfterFilter>(&registry));
        chains = std::make_unique<FilterManager>(std::move(before), std::move(after));
        service = makeService(&signer, chains.get());
    }
    // Declared before chains and so destroyed after it, because the error filter inside the chains
    // was given this registry's address.
    ErrorHandlerRegistry registry;
    ResendHandler handler;
    std::unique_ptr<FilterManager> chains;
};

TEST_F(HandlerResend, AnAsynchronousRequestIsSentAgainAndAnsweredOnce) {
    // The first sending gets the 412 and the second the success. The handler's resend is what
    // leads from one to the other, so the caller should hear only of the success.
    script({gw::flood412(), gw::success()});
    ASSERT_EQ(service->SendAsync(clientRequest()), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    expectNoMoreCallbacks(1);
    EXPECT_TRUE(recorder.answers()[0].success);
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_TRUE(verify(1).ok()) << verify(1).report();
}

TEST_F(HandlerResend, ResendsAreBoundedAndTheLastFailureReachesTheCaller) {
    // The server answers 412 to every sending, so the handler asks for a resend each time and only
    // the library's own limit can end the exchange.
    reply(gw::flood412());
    ASSERT_EQ(service->SendAsync(clientRequest()), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    // The failures that led to a resend must stay unseen: one request gives one callback, however
    // often it was sent.
    expectNoMoreCallbacks(1);
    EXPECT_EQ(recorder.answers()[0].status, 412);
    // The first sending and three resends make 4.
    EXPECT_EQ(server.requestCount(), 4u);
}

// The same handler asks for a resend here too, but a blocking caller gets the 412 at once and
// decides for itself whether to send again.
TEST_F(HandlerResend, ASynchronousRequestIsNotSentAgainBehindItsCallersBack) {
    reply(gw::flood412());
    std::unique_ptr<GatuResponse> response(service->Send(clientRequest()));
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->GetStatusCode(), 412);
    // The request comes back with the response, so the caller can still read it.
    EXPECT_NE(response->GetRequest(), nullptr);
    EXPECT_EQ(server.requestCount(), 1u);
    // The service must come to rest, which it would not do in time if a resend were still going
    // round.
    EXPECT_TRUE(service->waitForIdle(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace gatu_test
