// The row-picture fixture's set-up and tear-down, route holding and draining.
#include "testing/RowPictureTest.h"

#include <chrono>
#include <fstream>
#include <iterator>

#include "CVImageCacheManager.h"
#include "CVNetWork.h"
#include "CVThreadPool.h"
#include "TestPaths.h"
#include "WinFolders.h"
#include "WinMessages.h"

using namespace std::chrono_literals;

namespace shell_test {

// Gives each test its own data folder, a reset image cache and network hub, and a service whose
// answers the test can hold back. The test thread is registered as the main thread, and the
// service gets its handler last, once the rest is in place. Held routes share their gates with the
// fixture, which lets TearDown release them before it waits for the workers.
void RowPictureTest::SetUp() {
    plat::folders::setOverride(CSIDL_APPDATA, data.path().wstring());
    DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    CVImageCacheManager::resetForTests();
    CVNetWork::resetForTests();
    server.setHandler(routes.handler());
}

void RowPictureTest::TearDown() {
    // An answer still held would keep its cell unfinished, and the wait below would run into its
    // 15-second limit.
    openGates();
    EXPECT_TRUE(CVNetWork::getInstance()->awaitQueuedCellsForTests(15s));
    CVImageCacheManager::resetForTests();
    server.stop();
    drain();
    CVNetWork::resetForTests();
    plat::folders::reset();
}

void RowPictureTest::holdRoute(const std::string& path) {
    auto gate = server.makeGate();
    testsupport::FileRoutes::Route held{"late picture", {}, false};
    held.shape.hold = gate;
    routes.add(path, held);
    gates_.push_back(gate);
}

void RowPictureTest::openGates() {
    // The list is not emptied, so TearDown opens again the gates a test has already opened.
    for (auto& gate : gates_) gate->open();
}

std::string RowPictureTest::pictureBytes() {
    std::ifstream file(corvo::testpaths::binaryPath(CORVO_RES_REL) + "/image/desktoplyric/lock.png",
                       std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void RowPictureTest::drain() {
    int quiet = 0;
    plat::messages::pumpUntil(
        [&] {
            // Any delivered message starts the count again: only 25 empty passes in a row end the
            // wait, and a message after 24 of them puts it back to 0. The 5-second limit bounds
            // it.
            quiet = plat::messages::pumpPending() > 0 ? 0 : quiet + 1;
            return quiet >= 25;
        },
        5s);
}

}  // namespace shell_test
