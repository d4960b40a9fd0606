// A play-queue row's cover: fetched at 40 x 40 from a loopback service on the cover queue's worker and
// shown on the main thread; a row that goes while its cover loads is never reached; a cover that never
// comes holds back no other row; a removed row's cancel frees its place in the queue.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CVTaskQueen.h"
#include "PlayListItemLCE.h"
#include "PlayListQueues.h"
#include "TempTask.h"
#include "WinMessages.h"
#include "testing/RowPictureTest.h"

using namespace DuiLib;
using namespace std::chrono_literals;

namespace {

// Builds play-queue rows from their XML layout and binds each to a song whose cover address points
// at the fixture's local server. Binding is what starts a load, so a test sets up its route first,
// then makes the row and pumps messages until the result shows. The fixture owns the rows, and a
// test destroys one by clearing that list. Held routes stay unanswered until the gates open, which
// lets a test act in the middle of a load.
class PlayListCovers : public shell_test::RowPictureTest {
protected:
    void SetUp() override {
        RowPictureTest::SetUp();
        configurePlayListQueues();
    }
    void TearDown() override {
        // Gates open first, so that no load is still held at its route when the rows and then the
        // base fixture go.
        openGates();
        rows.clear();
        RowPictureTest::TearDown();
    }
    // Returns a borrowed pointer, valid until rows is cleared; later additions move only the
    // owning pointers, not the rows. An empty path binds an empty address instead of the server's
    // root. The id is widened char by char, so it must be plain ASCII.
    PlayListItemLCE* makeRow(const std::string& id, const std::string& path) {
        std::unique_ptr<PlayListItemLCE> row =
            buildRow<PlayListItemLCE>(L"xml\\play_list_item.xml", L"PlayListItemLCE");
        if (row == nullptr) return nullptr;
        row->bindSong(path.empty() ? std::string() : server.url(path),
                      L"Song " + std::wstring(id.begin(), id.end()), L"Singer", L"3:05", id);
        rows.push_back(std::move(row));
        return rows.back().get();
    }

    std::vector<std::unique_ptr<PlayListItemLCE>> rows;
};

// Follows the layout by position: first child of the row, then first child of that. Reordering the
// row's XML breaks this; a last step that is not a button gives null.
CButtonUI* pictureOf(PlayListItemLCE* row) {
    auto* container = static_cast<IContainerUI*>(row->GetInterface(L"IContainer"));
    auto* holder = static_cast<IContainerUI*>(container->GetItemAt(0)->GetInterface(L"IContainer"));
    return dynamic_cast<CButtonUI*>(holder->GetItemAt(0));
}

}  // namespace

TEST_F(PlayListCovers, TheCoverArrivesAtFortyPixelsAndBecomesThePicture) {
    routes.add("/cover/a.png", pictureBytes());
    PlayListItemLCE* row = makeRow("a", "/cover/a.png");
    ASSERT_NE(row, nullptr);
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
    // The stuck request must have reached the server before the other rows are made, or they might
    // simply load ahead of it.
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return server.requestCount() >= 1; }, 15s));
    std::vector<PlayListItemLCE*> others;
    for (int i = 0; i < 3; ++i) {
        const std::string path = "/cover/ok" + std::to_string(i) + ".png";
        routes.add(path, pictureBytes());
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
    // A weak pointer, so the test itself does not keep the task alive and expired() below can
    // become true.
    const std::weak_ptr<playlist_cover::TempTask> task = rows.back()->coverTask();
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return server.requestCount() >= 1; }, 15s));
    const int running = coverLoadQueue().getTaskCount();
    rows.clear();  // the row goes: its destructor cancels the task
    // Checked while the gate is still shut, so the drop, say from 1 to 0, comes from the cancel
    // and not from a finished load.
    EXPECT_EQ(coverLoadQueue().getTaskCount(), running - 1) << "the cancelled task left the queue";
    openGates();
    drain();
    EXPECT_TRUE(task.expired());
}
