// Fixture of the network suite: a data folder of its own, the main thread's message window, the test
// gateway over TLS with the gateway library pointed at it, the maker-library stand-ins beside the program
// back to their documented behaviour, and every process-wide object of the hub reset.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CVAccountRecord.h"
#include "CVConstants.h"
#include "CVDownloadCell.h"
#include "CVGatuCallBack.h"
#include "CVGatuCell.h"
#include "CVJson.h"
#include "CVNetWork.h"
#include "CVThreadPool.h"
#include "CVTracker.h"
#include "DVTagStandIn.h"
#include "DeploymentKeys.h"
#include "DeviceIdentity.h"
#include "GatuCalls.h"
#include "GatuConfig.h"
#include "IniStore.h"
#include "SystemFacts.h"
#include "TempDir.h"
#include "TessaroStandIn.h"
#include "TestGateway.h"
#include "TestGatewayConfig.h"
#include "TimeMillis.h"
#include "TrackingStandInCalls.h"
#include "WinCoreAudio.h"
#include "WinDebug.h"
#include "WinFolders.h"
#include "WinLibrary.h"
#include "WinMessages.h"
#include "WinRegistry.h"
#include "WinTick.h"
#include "WinUtf.h"
#include "ZenDcpStandIn.h"

namespace network_test {

using namespace std::chrono_literals;

// The device-identity server's application key the tests deploy (16 characters).
inline const std::string kDeviceKey = "K3y-For-Tests-16";

// Test controls of the stand-ins beside the program. The handles stay open for the fixture's life, so
// the client's own loads reach the same state.
class StandIns {
public:
    StandIns() {
        std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        dvtag_ = open(folder / "libDVTAG.so");
        tessaro_ = open(folder / "libtessaro.so");
        zendcp_ = open(folder / "libZenDcp_1.0.0.10.so");
        tracking_ = open(folder / "libVAVidIV.so");
        reset();
    }
    ~StandIns() {
        reset();
        for (void* handle : {dvtag_, tessaro_, zendcp_, tracking_})
            if (handle) dlclose(handle);
    }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    void reset() {
        dvtag<void (*)()>("DVTagStandIn_Reset")();
        tessaro<void (*)()>("TessaroStandIn_Reset")();
        zendcp<void (*)()>("ZenDcpStandIn_Reset")();
        control<void (*)()>(tracking_, "VAVidIVStandIn_Reset")();
    }

    // The calls the usage-tracking library beside the program recorded, each as its export's name
    // followed by its arguments.
    std::vector<std::vector<std::string>> trackingCalls() const { return recordedCalls(tracking_); }
    // The same of a copy of the library loaded from elsewhere (opened through the handle given).
    static std::vector<std::vector<std::string>> recordedCalls(void* library) {
        return testsupport::trackingStandInCalls(library);
    }

    template <typename Fn>
    Fn dvtag(const char* name) const {
        return control<Fn>(dvtag_, name);
    }
    template <typename Fn>
    Fn tessaro(const char* name) const {
        return control<Fn>(tessaro_, name);
    }
    template <typename Fn>
    Fn zendcp(const char* name) const {
        return control<Fn>(zendcp_, name);
    }

    std::string registeredToken() const {
        char buffer[128] = {};
        zendcp<uint32_t (*)(char*, uint32_t)>("ZenDcpStandIn_RegisteredToken")(buffer, sizeof buffer);
        return buffer;
    }

private:
    static void* open(const std::filesystem::path& path) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error("stand-in missing beside the test program: " + path.string());
        return handle;
    }
    template <typename Fn>
    static Fn control(void* handle, const char* name) {
        void* symbol = dlsym(handle, name);
        if (!symbol) throw std::runtime_error(std::string("stand-in control missing: ") + name);
        return reinterpret_cast<Fn>(symbol);
    }

    void* dvtag_ = nullptr;
    void* tessaro_ = nullptr;
    void* zendcp_ = nullptr;
    void* tracking_ = nullptr;
};

// What one delegate call carried.
struct Outcome {
    bool success = false;
    int32_t cellId = 0;
    std::string api;
    std::string data;  // the "data"."data" value as compact JSON ("null" when there was none)
    std::string code, message;
    bool onMainThread = false;
};

// Records every call it gets; the test thread is the main thread.
class RecordingDelegate : public CVGatuCallBack {
public:
    void onGatuSuccess(int32_t cellId, CVGatuCell* cell, const rapidjson::Value* data) override {
        Outcome o;
        o.success = true;
        o.cellId = cellId;
        o.api = cell ? cell->apiName : "";
        o.data = data ? jsonToString(*data) : "<no value>";
        record(std::move(o));
    }
    void onGatuFailure(int32_t cellId, CVGatuCell* cell, std::string code, std::string message) override {
        Outcome o;
        o.cellId = cellId;
        o.api = cell ? cell->apiName : "";
        o.code = std::move(code);
        o.message = std::move(message);
        record(std::move(o));
    }

    std::vector<Outcome> outcomes() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return outcomes_;
    }
    size_t count() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return outcomes_.size();
    }

private:
    void record(Outcome o) {
        o.onMainThread = std::this_thread::get_id() == main_;
        std::lock_guard<std::mutex> hold(mutex_);
        outcomes_.push_back(std::move(o));
    }

    std::thread::id main_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::vector<Outcome> outcomes_;
};

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide((temp.path() / "appdata").string()));
        plat::debug::startCapture();
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        deployment::setKeysForTests("", kDeviceKey);
        CVTracker::resetForTests();
        DeviceIdentity::resetForTests();
        CVNetWork::resetForTests();
        CVAccountRecord::GetInstance().setAuthToken("");
        // The hub writes the configuration when first made; write it again for this test's settings,
        // then point the library at the test gateway.
        CVNetWork::getInstance();
        CVNetWork::initGatuConfig();
        gatewayConfig = std::make_unique<testsupport::TestGatewayConfig>(gateway);
    }

    void TearDown() override {
        // Requests a test left running end now; what they still post is delivered (and dropped) here,
        // so nothing is left queued for the main thread when the process ends, and nothing reads the
        // gateway configuration while it is put back.
        EXPECT_TRUE(CVNetWork::getInstance()->awaitQueuedCellsForTests(15s)) << "the hub's queue is stuck";
        // corvo.ini's writes and song files are saved in the background: into this test's folder.
        EXPECT_TRUE(IniStore::waitForAppWrites(15s));
        EXPECT_TRUE(CVDownloadCell::waitForDiskWrites(15s));
        gateway.stop();
        CVNetWork::resetForTests();
        drainMainThread();
        gatewayConfig.reset();
        plat::library::setProgramFolderForTests("");
        plat::tick::reset();
        timemillis::resetForTests();
        deployment::resetKeysForTests();
        CVAccountRecord::GetInstance().setAuthToken("");
        CVNetWork::resetForTests();
        CVTracker::resetForTests();
        DeviceIdentity::resetForTests();
        plat::debug::stopCapture();
        plat::folders::reset();
        plat::reg::reset();
        resetSystemFactCaches();
    }

    // Pumps until the main thread has had nothing to do for a while (bounded).
    static void drainMainThread() {
        int quietChecks = 0;
        pumpUntil(
            [&] {
                quietChecks = plat::messages::pumpPending() > 0 ? 0 : quietChecks + 1;
                return quietChecks >= 25;
            },
            5s);
    }

    static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        return plat::messages::pumpUntil(done, limit);
    }

    // Pumps until the delegate heard count answers, then a little longer to catch a late extra one.
    static void awaitAnswers(const RecordingDelegate& delegate, size_t count) {
        ASSERT_TRUE(pumpUntil([&] { return delegate.count() >= count; })) << "no answer arrived";
        pumpUntil([] { return false; }, 150ms);
        ASSERT_EQ(delegate.count(), count) << "an extra answer arrived";
    }

    // The one call the gateway received for the API (the last one when there were several).
    testsupport::GatewayCall lastCall() {
        EXPECT_TRUE(gateway.waitForCalls(1)) << "the gateway received nothing";
        std::vector<testsupport::GatewayCall> calls = gateway.calls();
        return calls.empty() ? testsupport::GatewayCall{} : calls.back();
    }

    void expectNoGatewayProblems() {
        for (const std::string& problem : gateway.problems()) ADD_FAILURE() << problem;
    }

    testsupport::TempDir temp;
    StandIns standIns;
    testsupport::TestGateway gateway;
    std::unique_ptr<testsupport::TestGatewayConfig> gatewayConfig;
    RecordingDelegate delegate;
};

}  // namespace network_test
