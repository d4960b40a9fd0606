// Fixture of the plain-HTTP tests: a data folder of its own, the main thread's message window (the test
// thread is the main thread), the browser runtime's stand-in and the hub back to their first state, the
// debugger output captured (every log line reaches it), and a loopback service of file routes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "CVDownloadCell.h"
#include "CVNetWork.h"
#include "CVThreadPool.h"
#include "CefRuntimeHooks.h"
#include "CookieHook.h"
#include "FileRoutes.h"
#include "ImageBucket.h"
#include "IniStore.h"
#include "LoopbackServer.h"
#include "TempDir.h"
#include "WinDebug.h"
#include "WinFolders.h"
#include "WinMessages.h"
#include "WinUtf.h"

namespace http_test {

using namespace std::chrono_literals;

inline std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A URL on a port nobody listens on any more: connections to it are refused.
inline std::string refusedUrl(const std::string& path) {
    testsupport::LoopbackServer gone;
    return gone.url(path);
}

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide((temp.path() / "appdata").string()));
        plat::debug::startCapture();
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        plat::cef::resetForTests();
        CVNetWork::resetForTests();
        server.setHandler(routes.handler());
    }

    void TearDown() override {
        server.stop();
        // Cells go first, so that events still on their way find nobody; then the transfers end and what
        // was posted to the main thread is dropped.
        CVNetWork::resetForTests();
        plat::cef::resetForTests();
        // Song files are written in the background: into this test's folder, before it goes.
        EXPECT_TRUE(CVDownloadCell::waitForDiskWrites(15s));
        EXPECT_TRUE(IniStore::waitForAppWrites(15s));
        plat::messages::pumpPending();
        cookiehook::setUpdater({});
        deployment::resetImageBucketUrlForTests();
        plat::debug::stopCapture();
        plat::folders::reset();
    }

    static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        return plat::messages::pumpUntil(done, limit);
    }
    // Pumps a little longer to catch an event that should not come.
    static void settle() {
        plat::cef::waitUntilIdle(5s);
        plat::messages::pumpUntil([] { return false; }, 100ms);
    }

    std::wstring target(const std::string& name) const {
        return plat::utf8ToWide((temp.path() / name).string());
    }

    testsupport::TempDir temp;
    testsupport::FileRoutes routes;
    testsupport::LoopbackServer server;
};

}  // namespace http_test
