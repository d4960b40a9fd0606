// A pop-list row's downloaded icon, fetched for real from a loopback service through the image cache
// and the network hub (their worker threads), shown on the main thread; a row that goes during the
// download is never reached. No window and no text: the threaded pass runs these too.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "PopListItem.h"
#include "WinMessages.h"
#include "testing/RowPictureTest.h"

using namespace std::chrono_literals;

namespace {

class PopListPictures : public shell_test::RowPictureTest {
protected:
    std::unique_ptr<PopListItem> makeRow(const std::string& logoUrl) {
        std::unique_ptr<PopListItem> row = buildRow<PopListItem>(L"xml\\pop_list_item.xml", L"PopListItem");
        if (row != nullptr) row->setInfo(PopListItemInfo(L"COLLECT_7", L"Road trip", L"", logoUrl, nullptr));
        return row;
    }
};

}  // namespace

TEST_F(PopListPictures, TheDownloadedIconShowsInTheLogo) {
    routes.add("/cover.png", pictureBytes());
    std::unique_ptr<PopListItem> row = makeRow(server.url("/cover.png"));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->logo()->IsVisible()) << "shown while the picture is on its way";
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return !row->iconPath().empty(); }, 15s));
    EXPECT_EQ(std::wstring(row->logo()->GetBkImage()), row->iconPath());
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_NE(server.requests()[0].query.find("h_24,w_24"), std::string::npos) << "asked at 24 x 24";
}

TEST_F(PopListPictures, ARowThatGoesDuringTheDownloadIsNeverReached) {
    holdRoute("/late.png");
    std::unique_ptr<PopListItem> row = makeRow(server.url("/late.png"));
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return server.requestCount() >= 1; }, 15s));
    row.reset();  // cancels its loader
    openGates();
    drain();
    SUCCEED() << "nothing reached the deleted row";
}
