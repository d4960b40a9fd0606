// End-to-end fixture of the gateway service: a loopback gateway over TLS with a test CA, a signer with
// the test's key, a configuration pointing at the gateway, a service of the
// test's own, and a recorder of callbacks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GatewayReplies.h"
#include "GatewayVerifier.h"
#include "GatuTestFixtures.h"
#include "LoopbackServer.h"
#include "RemoteLogin.h"
#include "TestCertificate.h"
#include "cache/CacheManagerImpl.h"
#include "login/PendingLoginList.h"
#include "request/GatuRequestImpl.h"
#include "request/GatuResponseImpl.h"
#include "service/GatuServiceImpl.h"

namespace gatu_test {

using namespace std::chrono_literals;

// What one callback saw; the response is read and destroyed inside the callback, as a host does.
struct Answer {
    // Set when the callback was handed a null pointer instead of a response; the other fields then
    // keep their defaults, apart from the thread.
    bool nullResponse = false;
    int32_t status = 0;
    std::string code, message, body;
    bool success = false;
    std::thread::id thread;
    // Stays -1 when the response carries no request.
    int32_t requestId = -1;
};

// Collects what callbacks saw, from whatever thread they run on. Requests hold a raw pointer to it
// as user data, so it must outlive the service calls that may still answer.
class CallbackRecorder {
public:
    static void callback(GatuResponse* response, void* self) {
        static_cast<CallbackRecorder*>(self)->record(response);
    }

    void record(GatuResponse* response) {
        Answer answer;
        answer.thread = std::this_thread::get_id();
        if (!response) {
            answer.nullResponse = true;
        } else {
            // Everything is copied out before the delete below, because the return info and the
            // request are reached through the response.
            answer.status = response->GetStatusCode();
            if (RetInfo* info = response->GetRetInfo()) {
                answer.code = info->code;
                answer.message = info->message;
            }
            answer.body = response->GetBody();
            answer.success = response->IsSuccess();
            if (GatuRequest* request = response->GetRequest()) answer.requestId = request->GetRequestId();
            delete response;
        }
        // Taken after the response is gone, so its destructor does not run under this lock.
        std::lock_guard<std::mutex> hold(mutex_);
        answers_.push_back(answer);
        changed_.notify_all();
    }

    bool waitFor(size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> hold(mutex_);
        // The count is a total since construction, not a number of new arrivals. More answers than
        // asked for also satisfy it, so a surplus has to be looked for separately.
        return changed_.wait_for(hold, timeout, [&] { return answers_.size() >= count; });
    }
    std::vector<Answer> answers() {
        std::lock_guard<std::mutex> hold(mutex_);
        return answers_;
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(mutex_);
        return answers_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Answer> answers_;
};

// Replies taken in turn; the last one repeats.
class ReplyScript {
public:
    explicit ReplyScript(std::vector<testsupport::ScriptedReply> replies)
        : replies_(replies.begin(), replies.end()) {}
    testsupport::ScriptedReply next() {
        std::lock_guard<std::mutex> hold(mutex_);
        // The script must hold at least one reply. With {expired, success}, the first request gets
        // expired and the second and later ones get success.
        testsupport::ScriptedReply reply = replies_.front();
        if (replies_.size() > 1) replies_.pop_front();
        return reply;
    }

private:
    std::mutex mutex_;
    std::deque<testsupport::ScriptedReply> replies_;
};

class GatewayFixture : public ::testing::Test {
protected:
    static constexpr const char* kAppKey = "20240517";
    static constexpr const char* kApi = "Gatu.Ruvarira.Music.SongService.GetSongs";

    // The server and certificate members already exist here, so the port and CA path are known.
    // The service is built last, once the configuration is complete.
    void SetUp() override {
        ConfigGuard::clear();
        GatuConfig& config = ConfigGuard::config();
        config.appKey = kAppKey;
        config.environment = 2;
        config.dailyHost = "127.0.0.1:" + std::to_string(server.port());
        config.caFilePath = certificate.caFile();
        config.channelId = "official@corvo_Win_7.2.6";
        config.dvtag = "Dv/Tag+= x";
        reply(testsupport::gateway::success());
        service = makeService(&signer);
    }

    void TearDown() override {
        // Anything still held ends now, so the service's running completions finish.
        server.stop();
        service.reset();
        // Login and cache state is static and would otherwise carry over into the next test.
        RemoteLogin::reset();
        CacheManagerImpl::setCacheEnabled(false);
    }

    // signer: null signs with the configuration's (none unless the test sets one).
    std::unique_ptr<GatuServiceImpl> makeService(GatuSigner* signer, FilterManager* filters = nullptr) {
        GatuServiceImpl::Parts parts;
        parts.filters = filters;
        parts.signer = signer;
        return std::make_unique<GatuServiceImpl>(parts);
    }

    void reply(testsupport::ScriptedReply only) { script({std::move(only)}); }
    void script(std::vector<testsupport::ScriptedReply> replies) {
        // The handler outlives this call, so the script is shared with it. Copies of the handler
        // then advance one common position, and a new script starts at its own first reply.
        auto shared = std::make_shared<ReplyScript>(std::move(replies));
        server.setHandler([shared](const testsupport::RecordedRequest&) { return shared->next(); });
    }

    // A request filled the way the client fills every gateway call.
    GatuRequest* clientRequest(const std::string& model = "{\"q\":\"a b\"}") {
        // Tests hand the raw pointer to Send or SendAsync and do not delete it themselves.
        GatuRequest* request = GatuRequest::Create(kApi, "1.0");
        request->SetUseHttps(true);
        request->SetNeedSession(false);
        request->AddParam("type", "rawjson");
        request->SetJsonData(
            "{\"requestStr\":\"{\\\"header\\\":{\\\"ver\\\":\\\"7.2.6\\\"},\\\"model\\\":" + model + "}\"}");
        request->SetCallback(&CallbackRecorder::callback);
        request->SetUserData(&recorder);
        return request;
    }

    testsupport::GatewayCheck verify(size_t index, int64_t expectedTime = std::time(nullptr)) {
        std::vector<testsupport::RecordedRequest> seen = server.requests();
        // A request that never arrived becomes a reported problem instead of a read past the end.
        if (index >= seen.size()) {
            testsupport::GatewayCheck missing;
            missing.problems.push_back("no request " + std::to_string(index));
            return missing;
        }
        return testsupport::GatewayVerifier(TestSigner::kKey).verify(seen[index], expectedTime);
    }

    // No further callback: one short bounded wait after the last expected event.
    void expectNoMoreCallbacks(size_t count) {
        // Passing costs the full 300 ms. For a count of 1 it waits for a second answer; the check
        // below also catches too few.
        EXPECT_FALSE(recorder.waitFor(count + 1, 300ms)) << "an extra callback arrived";
        EXPECT_EQ(recorder.count(), count);
    }

    // Members are destroyed in reverse order: the service goes before the recorder, signer and
    // server it points to or talks to, the server before the certificate it was given, and this
    // guard last.
    ConfigGuard guard;
    testsupport::TestCertificate certificate;
    TestSigner signer;
    testsupport::LoopbackServer server{{}, &certificate};
    CallbackRecorder recorder;
    std::unique_ptr<GatuServiceImpl> service;
};

}  // namespace gatu_test
