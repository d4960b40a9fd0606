// A batch of gateway calls through CVNetWork::requestGatu (header JSON, cell, request queue, SendAsync,
// main-thread delivery, reply parsing) against the same requests sent with GatuService::SendAsync from a
// prebuilt data text, whose callback posts to the main thread and parses the body there. Both sides talk
// to the same loopback test gateway over TLS, which checks every request alike; the ratio says what the
// hub adds. The sides take turns batch by batch and their medians are compared. The gateway library's
// request dump goes to /dev/null, the table to stderr.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "CVConstants.h"
#include "CVJson.h"
#include "CVNetWork.h"
#include "CVThreadPool.h"
#include "GatuRequest.h"
#include "GatuResponse.h"
#include "GatuService.h"
#include "RatioReporter.h"
#include "RequestHeader.h"
#include "TempDir.h"
#include "TestGateway.h"
#include "TestGatewayConfig.h"
#include "WinFolders.h"
#include "WinMessages.h"
#include "WinUtf.h"

namespace {

constexpr int kBatch = 16;  // calls in flight per iteration
const std::string& api() { return GatuApi::searchAutoTips; }
const GatuParams& params() {
    static const GatuParams p{{"key", "rain song"}};
    return p;
}

// What both sides share: settings in a folder of their own, the main thread, the gateway.
struct Setup {
    Setup() {
        plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide((data.path() / "appdata").string()));
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        CVNetWork::getInstance();
        config = std::make_unique<testsupport::TestGatewayConfig>(gateway);
        rapidjson::Document document;
        rapidjson::Value model(rapidjson::kObjectType);
        for (const auto& [key, value] : params())
            model.AddMember(rapidjson::Value(key.c_str(), document.GetAllocator()),
                            rapidjson::Value(value.c_str(), document.GetAllocator()),
                            document.GetAllocator());
        prebuilt = buildRequestHeader(document, model, false, std::string());
    }
    testsupport::TempDir data;
    testsupport::TestGateway gateway;
    std::unique_ptr<testsupport::TestGatewayConfig> config;
    std::string prebuilt;  // the raw side's data text, built once
};

Setup& setup() {
    static Setup* s = new Setup();
    return *s;
}

std::atomic<int> answered{0};
std::atomic<int> failed{0};

class CountingDelegate : public CVGatuCallBack {
public:
    void onGatuSuccess(int32_t, CVGatuCell*, const rapidjson::Value*) override { ++answered; }
    void onGatuFailure(int32_t, CVGatuCell*, std::string, std::string) override {
        ++failed;
        ++answered;
    }
};

void rawCallback(GatuResponse* response, void*) {
    auto held = std::make_shared<std::unique_ptr<GatuResponse>>(response);
    runOnThread(mainThreadId(), [held] {
        const bool ok = *held && (*held)->IsSuccess() && parseJson((*held)->GetBody()).IsObject();
        if (!ok) ++failed;
        held->reset();
        ++answered;
    });
}

bool awaitBatch() {
    return plat::messages::pumpUntil([] { return answered.load() >= kBatch; }, std::chrono::seconds(30));
}

bool hubBatch() {
    static CountingDelegate delegate;
    answered = 0;
    for (int i = 0; i < kBatch; ++i) CVNetWork::getInstance()->requestGatu(api(), params(), &delegate);
    return awaitBatch();
}

bool rawBatch() {
    answered = 0;
    for (int i = 0; i < kBatch; ++i) {
        GatuRequest* request = GatuRequest::Create(api(), "1.0");
        request->SetNeedSession(false);
        request->AddParam("type", "rawjson");
        request->SetJsonData(setup().prebuilt);
        request->SetHostFamily(1);
        request->SetCallback(&rawCallback);
        if (GatuService::GetInstance()->SendAsync(request) != 0) return false;
    }
    return awaitBatch();
}

// Both sides in every iteration, in alternating order, their medians compared: a burst of the machine's
// load (other work on the other cores, the disk) lands on both sides alike instead of on the one that
// happened to be measured while it lasted.
void BM_Calls(benchmark::State& state) {
    setup();
    bool finished = true;
    corvo_bench::timeSideBySide(
        state, [&] { finished = hubBatch() && finished; }, [&] { finished = rawBatch() && finished; },
        [&]() -> std::string {
            if (!finished) return "a batch did not finish";
            if (failed.load() > 0) return std::to_string(failed.load()) + " calls failed";
            return "";
        },
        corvo_bench::Summary::median);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

constexpr int kTurns = 61;
BENCHMARK(BM_Calls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kTurns);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::fflush(stdout);
    int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
    corvo_bench::RatioReporter reporter(
        {{"gateway calls through the hub", "BM_Calls/iterations:" + std::to_string(kTurns) + "/manual_time",
          "", corvo_bench::Clock::real, 1.1}},
        stderr);
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    // One untimed run of each side first (connections, TLS set-up, first allocations).
    if (!rawBatch() || !hubBatch()) {
        std::fprintf(stderr, "warm-up failed\n");
        return 1;
    }
    failed = 0;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    for (const std::string& problem : setup().gateway.problems())
        std::fprintf(stderr, "gateway: %s\n", problem.c_str());
    if (failed.load() > 0) std::fprintf(stderr, "%d calls failed\n", failed.load());
    setup().gateway.stop();
    benchmark::Shutdown();
    return reporter.allGoalsMet() ? 0 : 1;
}
