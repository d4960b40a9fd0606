// Exchange after exchange on the same service and threads: what one call put on the wire never shows in
// the next (the transport records are filled again in place), and under the pool every answer reaches the
// callback of the request it answers, once.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GatuServiceFixture.h"

namespace gatu_test {
namespace {

namespace gw = testsupport::gateway;

constexpr int64_t kFixedTime = 1700000000;

// Requests unlike one another in every part the wire form has, each with an API name of its own so that
// a recorded request tells which it was.
struct Shape {
    const char* api;
    std::function<void(GatuRequest&)> fill;
};

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> made = {
        {"Gatu.Shape.Long.Post",
         [](GatuRequest& r) {
             r.AddParam("type", "rawjson");
             r.AddParam("page", "2");
             r.SetJsonData("{\"q\":\"" + std::string(2000, 'x') + " y&z\"}");
             r.SetNetworkType("wifi");
             r.SetBizExt("k=v&w");
             r.AddHeader("x-extra-a", "1");
             r.AddHeader("x-extra-b", "");
             r.SetTimeout(7);
         }},
        {"Gatu.Shape.Short.Get",
         [](GatuRequest& r) {
             r.SetMethod(1);
             r.SetJsonData("{}");
         }},
        {"Gatu.Shape.Account.Post",
         [](GatuRequest& r) {
             r.SetAccount("second");
             r.SetDataString("song", "a b");
             r.SetDataInt("n", 3);
             r.SetNetworkType("3g");
         }},
    };
    return made;
}

class ExchangeRecords : public GatewayFixture {
protected:
    void SetUp() override {
        GatewayFixture::SetUp();
        GatuConfig& config = ConfigGuard::config();
        config.sessionIds["second"] = "sid-of-second";
        config.userIds["second"] = "uid-of-second";
        config.longitude = "120.1";
        config.latitude = "30.2";
    }

    // On a fixed clock each shape has one wire form: its signature and stamp never change.
    std::unique_ptr<GatuServiceImpl> fixedClockService() {
        GatuServiceImpl::Parts parts;
        parts.signer = &signer;
        parts.clock = [] { return kFixedTime; };
        return std::make_unique<GatuServiceImpl>(parts);
    }

    GatuRequest* request(const Shape& shape, CallbackRecorder* heard = nullptr) {
        GatuRequest* made = GatuRequest::Create(shape.api, "1.0");
        made->SetUseHttps(true);
        shape.fill(*made);
        if (heard) {
            made->SetCallback(&CallbackRecorder::callback);
            made->SetUserData(heard);
        }
        return made;
    }

    // Request line, header block and body, as the gateway received them.
    static std::string wire(const testsupport::RecordedRequest& seen) { return seen.rawHead + seen.body; }
};

TEST_F(ExchangeRecords, EveryCallCarriesItsOwnWireFormWhateverCameBeforeIt) {
    // Each shape's form, sent first of all from a thread of its own through a service of its own.
    std::map<std::string, std::string> expected;
    for (const Shape& shape : shapes()) {
        std::thread([&] {
            auto fresh = fixedClockService();
            std::unique_ptr<GatuResponse> response(fresh->Send(request(shape)));
            ASSERT_NE(response, nullptr);
            EXPECT_TRUE(response->IsSuccess());
        }).join();
        ASSERT_EQ(server.requestCount(), expected.size() + 1);
        expected[shape.api] = wire(server.requests().back());
    }
    const size_t references = server.requestCount();

    // Then all of them in turns on one service, synchronously and through the pool, so that every record
    // is filled again for a shape other than its last.
    auto reused = fixedClockService();
    CallbackRecorder heard;
    size_t asyncSent = 0;
    for (int round = 0; round < 4; ++round) {
        for (const Shape& shape : shapes()) {
            std::unique_ptr<GatuResponse>(reused->Send(request(shape)));
            for (int copy = 0; copy < 3; ++copy, ++asyncSent)
                ASSERT_EQ(reused->SendAsync(request(shape, &heard)), 0);
        }
        ASSERT_TRUE(heard.waitFor(asyncSent));
    }
    std::vector<testsupport::RecordedRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), references + 4 * shapes().size() * 4);
    std::map<std::string, int> perShape;
    for (size_t i = references; i < seen.size(); ++i) {
        const std::string& target = seen[i].target;
        std::string api;
        for (const Shape& shape : shapes()) {
            std::string lower = shape.api;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (target.find("/gw/" + lower + "/") != std::string::npos) api = shape.api;
        }
        ASSERT_FALSE(api.empty()) << target;
        ++perShape[api];
        EXPECT_EQ(wire(seen[i]), expected[api]) << "request " << i << " (" << api << ")";
    }
    for (const Shape& shape : shapes()) EXPECT_EQ(perShape[shape.api], 16) << shape.api;
    for (const Answer& answer : heard.answers()) EXPECT_TRUE(answer.success) << answer.code;
}

// Each request carries a token of its own, which the gateway sends back; a slot per request records what
// its callback was given.
struct Slot {
    std::string token;
    std::atomic<int> calls{0};
    std::string body;
    bool success = false;
    std::thread::id thread;
    int32_t requestId = -1;
    int32_t answeredId = -2;
};

void recordInSlot(GatuResponse* response, void* slot) {
    auto* own = static_cast<Slot*>(slot);
    if (response) {
        own->body = response->GetBody();
        own->success = response->IsSuccess();
        if (GatuRequest* request = response->GetRequest()) own->answeredId = request->GetRequestId();
        delete response;
    }
    own->thread = std::this_thread::get_id();
    own->calls.fetch_add(1);
}

TEST_F(ExchangeRecords, UnderThePoolEachAnswerReachesItsOwnRequestsCallbackOnce) {
    // The gateway answers with the token it found in the request's data.
    server.setHandler([](const testsupport::RecordedRequest& seen) {
        const size_t at = seen.body.find("tok");
        if (at == std::string::npos) return gw::success("{\"echo\":\"\"}");
        const size_t end = seen.body.find_first_not_of("tok0123456789", at);
        return gw::success("{\"echo\":\"" + seen.body.substr(at, end - at) + "\"}");
    });
    constexpr int kSenders = 2;
    constexpr int kPerSender = 150;
    std::vector<Slot> slots(kSenders * kPerSender);
    for (size_t i = 0; i < slots.size(); ++i) slots[i].token = "tok" + std::to_string(i);
    std::vector<std::thread> senders;
    std::set<std::thread::id> senderThreads;
    std::mutex senderLock;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            {
                std::lock_guard<std::mutex> hold(senderLock);
                senderThreads.insert(std::this_thread::get_id());
            }
            for (int i = 0; i < kPerSender; ++i) {
                Slot& slot = slots[static_cast<size_t>(s * kPerSender + i)];
                GatuRequest* request = clientRequest("{\"q\":\"" + slot.token + "\"}");
                request->SetCallback(&recordInSlot);
                request->SetUserData(&slot);
                if (i % 10 == 0) {
                    // A synchronous call now and then on the same thread, between the queued ones.
                    std::unique_ptr<GatuResponse> direct(service->Send(clientRequest("{\"q\":\"sync\"}")));
                    ASSERT_NE(direct, nullptr);
                    EXPECT_NE(direct->GetBody().find("\"echo\":\"\""), std::string::npos);
                }
                request->SetRequestId(100000 + s * kPerSender + i);  // so the answer tells whose it is
                slot.requestId = request->GetRequestId();
                ASSERT_EQ(service->SendAsync(request), 0);
            }
        });
    }
    for (std::thread& sender : senders) sender.join();
    ASSERT_TRUE(service->waitForIdle(30s));
    for (const Slot& slot : slots) {
        SCOPED_TRACE(slot.token);
        EXPECT_EQ(slot.calls.load(), 1);
        EXPECT_TRUE(slot.success);
        EXPECT_NE(slot.body.find("\"echo\":\"" + slot.token + "\""), std::string::npos) << slot.body;
        EXPECT_EQ(slot.answeredId, slot.requestId);
        EXPECT_EQ(senderThreads.count(slot.thread), 0u) << "answered on the sending thread";
    }
}

}  // namespace
}  // namespace gatu_test
