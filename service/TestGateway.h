// The service's API gateway as tests meet it: a loopback service (TLS by default) that answers
// "POST /gw/<api>/1.0/" from a catalogue of answers, checks every request the way the gateway does and
// the way the client must shape it, hands out every decoded call, and misbehaves on request. It does not
// link the gateway library: a suite points the library's configuration at it with TestGatewayConfig.h.
// testsupport/README.md shows how a suite uses it.
#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "Gate.h"
#include "GatewayVerifier.h"
#include "LoopbackServer.h"
#include "RecordedRequest.h"
#include "ScriptedReply.h"
#include "TestCertificate.h"

namespace testsupport {

// One request as the gateway decoded it.
struct GatewayCall {
    std::string api;                            // from the path, as sent (the client lower-cases it)
    std::string version;                        // "1.0"
    std::map<std::string, std::string> params;  // extra query parameters ("type")
    std::string requestStr;                     // the data's "requestStr" text
    std::string header;                         // compact JSON of the request header object
    std::string model;                          // compact JSON of the model object
    std::vector<std::string> headerKeys;        // the header's member names in order
    std::vector<std::string> modelKeys;         // the model's member names in order
    bool overTls = false;
    GatewayCheck check;       // the gateway's findings, with the decoded gateway header lines (x-dvtag...)
    RecordedRequest request;  // as received
    std::vector<std::string> problems;  // everything wrong with this call; empty for a good one

    rapidjson::Document headerJson() const;
    rapidjson::Document modelJson() const;
    // A string member of the header or model; "" when absent or not a string.
    std::string headerText(const std::string& key) const;
    std::string modelText(const std::string& key) const;
};

// A way to misbehave, for the next calls of one API or of all.
struct GatewayFault {
    enum class Kind {
        SessionExpired,    // "x-retcode: FAIL_SYS_SESSION_EXPIRED"
        Flood,             // status 412
        TimeSkew,          // request expired with "x-systime" skewSeconds ahead; later calls must carry it
        ServerError,       // status (5xx) with an HTML page
        MalformedJson,     // status 200, a body that is not JSON
        BusinessFailure,   // {"ret":["code::message"]}
        ClosedConnection,  // the connection closes without a reply
        Stall,             // held until releaseStalls() or the gateway stops, then answered normally
        Scripted,          // exactly the reply given (a shape no other kind makes)
    };
    explicit GatewayFault(Kind k) : kind(k) {}

    Kind kind;
    std::string code = "FAIL_BIZ_TEST";
    std::string message = "scripted failure";
    int status = 502;
    int64_t skewSeconds = 3600;
    ScriptedReply reply;

    static GatewayFault sessionExpired() { return GatewayFault(Kind::SessionExpired); }
    static GatewayFault flood() { return GatewayFault(Kind::Flood); }
    static GatewayFault timeSkew(int64_t seconds = 3600) {
        GatewayFault f(Kind::TimeSkew);
        f.skewSeconds = seconds;
        return f;
    }
    static GatewayFault serverError(int status = 502) {
        GatewayFault f(Kind::ServerError);
        f.status = status;
        return f;
    }
    static GatewayFault malformedJson() { return GatewayFault(Kind::MalformedJson); }
    static GatewayFault businessFailure(std::string code, std::string message) {
        GatewayFault f(Kind::BusinessFailure);
        f.code = std::move(code);
        f.message = std::move(message);
        return f;
    }
    static GatewayFault closedConnection() { return GatewayFault(Kind::ClosedConnection); }
    static GatewayFault stall() { return GatewayFault(Kind::Stall); }
    static GatewayFault scripted(ScriptedReply reply) {
        GatewayFault f(Kind::Scripted);
        f.reply = std::move(reply);
        return f;
    }
};

class TestGateway {
public:
    enum class Transport { Tls, PlainHttp };

    // Answers made in code: the "data"."data" JSON text for a call.
    using Responder = std::function<std::string(const GatewayCall&)>;
    // Or a business failure instead ({"ret":["code::message"]}), as a service refuses a call.
    struct Refusal {
        std::string code;
        std::string message;
    };
    using RefusingResponder = std::function<std::variant<std::string, Refusal>(const GatewayCall&)>;

    // The code of the failure a request that broke a check is answered with; its message names the
    // problems.
    static constexpr const char* kCheckFailedCode = "FAIL_TEST_GATEWAY_CHECK";
    // The code an API without an answer gets.
    static constexpr const char* kUnknownApiCode = "FAIL_BIZ_API_NOT_FOUND";

    explicit TestGateway(Transport transport = Transport::Tls, const ServicePlace& place = {});
    ~TestGateway();
    TestGateway(const TestGateway&) = delete;
    TestGateway& operator=(const TestGateway&) = delete;

    // What the client's configuration needs: "127.0.0.1:PORT", the CA file of the TLS certificate
    // (empty for plain HTTP), the application key the gateway expects ("x-appkey") and the signing key
    // the security library's stand-in beside the program signs with.
    std::string host() const;
    std::string caFile() const;
    const std::string& appKey() const { return appKey_; }
    const std::string& signingKey() const { return signingKey_; }
    bool usesTls() const { return transport_ == Transport::Tls; }

    // The catalogue: service/fixtures/gateway/<api>.json, read at construction, each holding the
    // "data"."data" object of its API. These add an API or replace its answer for this gateway only.
    void setAnswer(const std::string& api, const std::string& dataJson);
    void setResponder(const std::string& api, Responder responder);
    void setRefusingResponder(const std::string& api, RefusingResponder responder);
    static std::string fixtureFolder();
    // What the API answers for this model and request header (JSON objects), made as for a call (no
    // request, no checks, no faults): for code in the same process that stands in for the client.
    std::variant<std::string, Refusal> dataFor(const std::string& api, const std::string& modelJson,
                                               const std::string& headerJson = "{}");

    // The next `times` calls of api (empty: of every API) misbehave; faults apply in the order given.
    void inject(const std::string& api, const GatewayFault& fault, int times = 1);
    // Lets every stalled reply go (and later stalls wait for the next release).
    void releaseStalls();

    // Keeps only the latest calls: at most maxCalls, holding at most maxBytes of request bodies and
    // decoded texts between them (the oldest go first), and as many of the latest problems. For a
    // service that runs for long; a test gateway keeps everything.
    void keepRecentCalls(size_t maxCalls, size_t maxBytes);

    // Every call received so far, in order of arrival (the latest only, once keepRecentCalls was set).
    std::vector<GatewayCall> calls() const;
    // The calls from the first-th on, counting every call that arrived (none when fewer arrived; those
    // that left the record are skipped).
    std::vector<GatewayCall> callsFrom(size_t first) const;
    // True when at least count calls arrived within the time.
    bool waitForCalls(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Every problem found in any call, "api: problem"; empty when every request was sound.
    std::vector<std::string> problems() const;
    // TLS handshakes a plain gateway received (and refused): a client that would not go plain.
    size_t tlsAttempts() const { return server_->tlsAttempts(); }

    LoopbackServer& server() { return *server_; }
    // Ends every connection and opens every stall; idempotent.
    void stop();

    // Seconds the clients of this process are expected to be ahead of the real clock after a time-skew
    // reply (the gateway library keeps its calibration for the process).
    static int64_t expectedClockOffset();

private:
    struct PendingFault {
        std::string api;
        GatewayFault fault;
        int remaining;
    };

    ScriptedReply handle(const RecordedRequest& request);
    GatewayCall decode(const RecordedRequest& request) const;
    ScriptedReply answer(const GatewayCall& call);
    bool takeFault(const std::string& api, GatewayFault& fault);
    static std::map<std::string, std::string> loadCatalogue(std::vector<std::string>& problems);

    Transport transport_;
    std::string appKey_ = "31415926";
    std::string signingKey_;
    std::unique_ptr<TestCertificate> certificate_;

    // Drops the oldest calls past the record's bounds; under mutex_.
    void trimRecord();

    mutable std::mutex mutex_;  // guards everything below
    mutable std::condition_variable changed_;
    std::map<std::string, std::string> answers_;  // lower-case api -> data JSON
    std::map<std::string, RefusingResponder> responders_;
    std::vector<PendingFault> faults_;
    std::shared_ptr<Gate> stallGate_;
    std::deque<GatewayCall> calls_;
    std::deque<std::string> problems_;
    size_t droppedCalls_ = 0;  // calls that left the record, oldest first
    size_t keptBytes_ = 0;     // what the calls kept hold (bodies and decoded texts)
    size_t maxCalls_ = SIZE_MAX;
    size_t maxBytes_ = SIZE_MAX;

    std::unique_ptr<LoopbackServer> server_;  // last: stopped first, before what its handler uses
};

}  // namespace testsupport
