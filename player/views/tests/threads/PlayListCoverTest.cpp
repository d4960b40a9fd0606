// A play-queue row's cover: fetched at 40 x 40 from a loopback service on the cover queue's worker and
// shown on the main thread; a row that goes while its cover loads is never reached; a cover that never
// comes holds back no other row; a removed row's cancel frees its place in the queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "CVImageCacheManager.h"
#include "CVNetWork.h"
#include "CVTaskQueen.h"
#include "CVThreadPool.h"
#include "FileRoutes.h"
#include "LoopbackServer.h"
#include "PlayListItemLCE.h"
#include "PlayListQueues.h"
#include "TempDir.h"
#include "TempTask.h"
#include "WinFolders.h"
#include "WinMessages.h"

using namespace DuiLib;
using namespace std::chrono_literals;

namespace {

// The builder asks here for the row's class while it reads the layout; null means the name is not
// one of ours.
class RowFactory : public IDialogBuilderCallback {
public:
    CControlUI* CreateControl(LPCTSTR className) override {
        return std::wcscmp(className, L"PlayListItemLCE") == 0 ? new PlayListItemLCE : nullptr;
    }
};

class PlayListCovers : public ::testing::Test {
protected:
    // The folder override comes first, so that the caches reset below work in this test's
    // temporary folder and not in the user's. The queues are configured after the network object
    // is reset, before any row asks for a cover.
    void SetUp() override {
        plat::folders::setOverride(CSIDL_APPDATA, data.path().wstring());
        CPaintManagerUI::SetResourcePath(L"" CORVO_RES_DIR);
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        CVImageCacheManager::resetForTests();
        CVNetWork::resetForTests();
        configurePlayListQueues();
        server.setHandler(routes.handler());
    }
    // The order matters. Gates open first, since a held answer would keep its request waiting and
    // the wait for queued cells would run out. Rows go next, which cancels their tasks, and the
    // server stops only after the queued work has ended.
    void TearDown() override {
        for (auto& gate : gates) gate->open();
        rows.clear();
        EXPECT_TRUE(CVNetWork::getInstance()->awaitQueuedCellsForTests(15s));
        CVImageCacheManager::resetForTests();
        server.stop();
        drain();
        CVNetWork::resetForTests();
        plat::folders::reset();
    }
    // Builds a row from its layout and binds it, which starts the cover's loading when there is an
    // address. The fixture owns the row; the returned pointer is good until rows is cleared. Null
    // if the layout's root is of another class.
    PlayListItemLCE* makeRow(const std::string& id, const std::string& path) {
        CDialogBuilder builder;
        CControlUI* control = builder.Create(L"xml\\play_list_item.xml", nullptr, &factory, &manager);
        auto* row = dynamic_cast<PlayListItemLCE*>(control);
        if (row == nullptr) {
            delete control;
            return nullptr;
        }
        // An empty path stays empty: joined to the server's address it would become a real
        // request.
        row->bindSong(path.empty() ? std::string() : server.url(path),
                      L"Song " + std::wstring(id.begin(), id.end()), L"Singer", L"3:05", id);
        rows.emplace_back(row);
        return row;
    }
    // A route whose answer waits until the test opens its gate.
    void holdRoute(const std::string& path) {
        auto gate = server.makeGate();
        testsupport::FileRoutes::Route held{"late picture", {}, false};
        held.shape.hold = gate;
        routes.add(path, held);
        // Kept so that a test, or at the latest TearDown, can open it.
        gates.push_back(gate);
    }
    // Pumps until 25 polls in a row find no message, or 5 s pass. One message sets the count back
    // to 0, so 24 quiet polls and then a message start over; this gives workers time to post late
    // results.
    static void drain() {
        int quiet = 0;
        plat::messages::pumpUntil(
            [&] {
                quiet = plat::messages::pumpPending() > 0 ? 0 : quiet + 1;
                return quiet >= 25;
            },
            5s);
    }

    testsupport::TempDir data;
    testsupport::FileRoutes routes;
    testsupport::LoopbackServer server;
    CPaintManagerUI manager;
    RowFactory factory;
    // Declared after the paint manager and the factory, so rows still here are destroyed before
    // them.
    std::vector<std::unique_ptr<PlayListItemLCE>> rows;
    std::vector<std::shared_ptr<testsupport::Gate>> gates;
};

// The picture is the first child of the row's first child; a change to the layout's order breaks
// this.
CButtonUI* pictureOf(PlayListItemLCE* row) {
    auto* container = static_cast<IContainerUI*>(row->GetInterface(L"IContainer"));
    auto* holder = static_cast<IContainerUI*>(container->GetItemAt(0)->GetInterface(L"IContainer"));
    return dynamic_cast<CButtonUI*>(holder->GetItemAt(0));
}

}  // namespace

TEST_F(PlayListCovers, TheCoverArrivesAtFortyPixelsAndBecomesThePicture) {
    routes.add("/cover/a.png", "picture bytes");
    PlayListItemLCE* row = makeRow("a", "/cover/a.png");
    ASSERT_NE(row, nullptr);
    // Two waits, because the path and the button's image need not change in the same message.
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return !row->coverPath().empty(); }, 15s));
    ASSERT_TRUE(plat::messages::pumpUntil(
        [&] { return std::wstring(pictureOf(row)->GetNormalImage()) == row->coverPath(); }, 5s));
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_NE(server.requests()[0].query.find("h_40,w_40"), std::string::npos) << server.requests()[0].query;
}

TEST_F(PlayListCovers, ARowWithoutAddressAsksForNothing) {
    PlayListItemLCE* row = makeRow("none", "");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->coverTask(), nullptr);
    drain();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PlayListCovers, ACoverThatNeverComesHoldsBackNoOtherRow) {
    holdRoute("/cover/stuck.png");
    PlayListItemLCE* stuck = makeRow("stuck", "/cover/stuck.png");
    // Only once the request has reached the server is the stuck cover really under way when the
    // other rows are added.
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return server.requestCount() >= 1; }, 15s));
    std::vector<PlayListItemLCE*> others;
    for (int i = 0; i < 3; ++i) {
        const std::string path = "/cover/ok" + std::to_string(i) + ".png";
        routes.add(path, "picture " + std::to_string(i));
        others.push_back(makeRow("ok" + std::to_string(i), path));
    }
    EXPECT_TRUE(plat::messages::pumpUntil(
        [&] {
            for (PlayListItemLCE* row : others)
                if (row->coverPath().empty()) return false;
            return true;
        },
        15s));
    EXPECT_TRUE(stuck->coverPath().empty());
}

TEST_F(PlayListCovers, ARowRemovedWhileItsCoverLoadsIsNeverReached) {
    holdRoute("/cover/late.png");
    makeRow("late", "/cover/late.png");
    // A weak pointer, since a shared one would itself keep the task alive and the last check could
    // not hold.
    const std::weak_ptr<playlist_cover::TempTask> task = rows.back()->coverTask();
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return server.requestCount() >= 1; }, 15s));
    // Counted while the request is held open, so the late cover's task is still in the number.
    const int running = coverLoadQueue().getTaskCount();
    rows.clear();  // the row goes: its destructor cancels the task
    EXPECT_EQ(coverLoadQueue().getTaskCount(), running - 1) << "the cancelled task left the queue";
    for (auto& gate : gates) gate->open();
    drain();
    EXPECT_TRUE(task.expired());
}
