// A pop-list row's downloaded icon, fetched for real from a loopback service through the image cache
// and the network hub (their worker threads), shown on the main thread; a row that goes during the
// download is never reached. No window and no text: the threaded pass runs these too.
#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <memory>
#include <string>

#include "CVImageCacheManager.h"
#include "CVNetWork.h"
#include "CVThreadPool.h"
#include "FileRoutes.h"
#include "LoopbackServer.h"
#include "PopListItem.h"
#include "TempDir.h"
#include "WinFolders.h"
#include "WinMessages.h"

using namespace DuiLib;
using namespace std::chrono_literals;

namespace {

class RowFactory : public IDialogBuilderCallback {
public:
    CControlUI* CreateControl(LPCTSTR className) override {
        return wcscasecmp(className, L"PopListItem") == 0 ? new PopListItem : nullptr;
    }
};

class PopListPictures : public ::testing::Test {
protected:
    // The folder override comes before the resets, so whatever the image cache and the network hub
    // look up under CSIDL_APPDATA from then on lies in this test's temporary folder.
    void SetUp() override {
        plat::folders::setOverride(CSIDL_APPDATA, data.path().wstring());
        CPaintManagerUI::SetResourcePath(L"" CORVO_RES_DIR);
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        CVImageCacheManager::resetForTests();
        CVNetWork::resetForTests();
        server.setHandler(routes.handler());
    }
    // The order matters: queued downloads finish while the server still answers, messages they
    // posted are handled before the hub is reset, and the folder override goes last, so no earlier
    // step sees the real folder.
    void TearDown() override {
        EXPECT_TRUE(CVNetWork::getInstance()->awaitQueuedCellsForTests(15s));
        CVImageCacheManager::resetForTests();
        server.stop();
        drain();
        CVNetWork::resetForTests();
        plat::folders::reset();
    }
    // Gives null when the skin's root is not a PopListItem, after deleting what was built. setInfo
    // starts the download, so a request may reach the server before this returns. The caller owns
    // the row and must drop it before the fixture's manager goes; a local in the test body does.
    std::unique_ptr<PopListItem> makeRow(const std::string& logoUrl) {
        CDialogBuilder builder;
        CControlUI* control = builder.Create(L"xml\\pop_list_item.xml", nullptr, &factory, &manager);
        auto* row = dynamic_cast<PopListItem*>(control);
        if (row == nullptr) {
            delete control;
            return nullptr;
        }
        row->setInfo(PopListItemInfo(L"COLLECT_7", L"Road trip", L"", logoUrl, nullptr));
        return std::unique_ptr<PopListItem>(row);
    }
    static void drain() {
        int quiet = 0;
        plat::messages::pumpUntil(
            [&] {
                // One handled message sets the count back to 0, so 24 quiet polls and then a
                // message mean 25 more. Reaching the 5 s limit is not reported as a failure.
                quiet = plat::messages::pumpPending() > 0 ? 0 : quiet + 1;
                return quiet >= 25;
            },
            5s);
    }

    testsupport::TempDir data;
    // Declared before the server, so it outlives the server that calls its handler.
    testsupport::FileRoutes routes;
    testsupport::LoopbackServer server;
    CPaintManagerUI manager;
    RowFactory factory;
};

}  // namespace

TEST_F(PopListPictures, TheDownloadedIconShowsInTheLogo) {
    routes.add("/cover.png", "picture bytes");
    std::unique_ptr<PopListItem> row = makeRow(server.url("/cover.png"));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->logo()->IsVisible()) << "shown while the picture is on its way";
    // The icon is set on this thread, so messages must be pumped while waiting; a plain sleep
    // would never see the path filled in.
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return !row->iconPath().empty(); }, 15s));
    EXPECT_EQ(std::wstring(row->logo()->GetBkImage()), row->iconPath());
    EXPECT_EQ(server.requestCount(), 1u);
    // The wanted size travels in the request's query, so the service can scale the picture.
    EXPECT_NE(server.requests()[0].query.find("h_24,w_24"), std::string::npos) << "asked at 24 x 24";
}

TEST_F(PopListPictures, ARowThatGoesDuringTheDownloadIsNeverReached) {
    auto gate = server.makeGate();
    testsupport::FileRoutes::Route held{"late picture", {}, false};
    // The gate holds the reply back, which keeps the download unfinished for as long as the test
    // needs.
    held.shape.hold = gate;
    routes.add("/late.png", held);
    std::unique_ptr<PopListItem> row = makeRow(server.url("/late.png"));
    ASSERT_NE(row, nullptr);
    // Waiting for the request proves the download is under way; deleting the row earlier might
    // only test one that never began.
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return server.requestCount() >= 1; }, 15s));
    row.reset();  // cancels its loader
    // Opened only after the row is gone, so the reply is bound to arrive late; drain then delivers
    // whatever it posted to this thread.
    gate->open();
    drain();
    SUCCEED() << "nothing reached the deleted row";
}
