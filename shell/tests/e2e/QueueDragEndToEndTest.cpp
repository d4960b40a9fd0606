// Dragging a song in the play queue of the real program while its list scrolls: fourteen songs, more than
// the window shows, imported from a folder; a press held near the list's bottom or top edge scrolls it
// under a pointer that does not move. The real program against the local service, on the suite's display
// under openbox, driven with XTest.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DuiLib.h"
#include "ProgramCase.h"
#include "TestPaths.h"
#include "testing/SkinTesting.h"

namespace {

using e2e::centre;
using e2e::exitCode;
using e2e::near;
constexpr unsigned kDropLineAccent = 0xFF410Fu;

// The top of the play-queue window's list and the height of one of its rows, as their skins lay them out.
struct DragQueueRows {
    int top = 0, height = 0;
};

DragQueueRows dragQueueRows() {
    DragQueueRows rows;
    rows.top = e2e::skinControl(L"xml\\play_list.xml", L"play_list").top;
    struct Rows : DuiLib::IDialogBuilderCallback {
        DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR) override {
            return new DuiLib::CListContainerElementUI;
        }
    } factory;
    DuiLib::CPaintManagerUI manager;
    const std::unique_ptr<DuiLib::CControlUI> row =
        dui::testing::buildSkin(L"xml\\play_list_item.xml", manager, &factory);
    if (row != nullptr) rows.height = row->GetFixedHeight();
    return rows;
}

// Fourteen titles, more than the queue window shows at the main window's first size.
std::vector<std::string> fourteenTitles() {
    std::vector<std::string> titles;
    for (int i = 1; i <= 14; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "song%02d", i);
        titles.push_back(name);
    }
    return titles;
}

class QueueDragEndToEnd : public e2e::ProgramCase {
protected:
    // The first y of the list where a column near the window's left edge (left of the covers, where no
    // text is drawn) shows the accent: the drop line's top; -1 when no line shows.
    int dropLineTop(const e2e::WindowInfo& queue, int listTop) {
        const std::vector<unsigned> column = e2e::pixels(queue, 8, listTop, 1, queue.height - listTop);
        for (size_t y = 0; y < column.size(); ++y)
            if (near(column[y], kDropLineAccent, 12)) return listTop + static_cast<int>(y);
        return -1;
    }
};

}  // namespace

// A song that is not playing, held near the list's bottom edge: the list scrolls on under the pointer and
// the drop line stays on the row under the pointer all the way (along its top edge, or along the last
// row's bottom edge from that row's lower half on); let go there, the song lands last and the list stays
// at its bottom (not back at the top, nor at the playing song). Held near its top edge, the list scrolls
// back and the song lands above the row under the pointer, the second place.
TEST_F(QueueDragEndToEnd, TheDropLineFollowsTheScrollingListAndTheSongLandsWhereItShowed) {
    const DragQueueRows rows = dragQueueRows();
    ASSERT_GT(rows.top, 0);
    ASSERT_GT(rows.height, 0);
    const std::vector<std::string> titles = fourteenTitles();
    auto program = start();
    e2e::WindowInfo window = e2e::mainWindow(*program, titles);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(importFolder(*program, window, makeSongs(60, titles), titles)) << e2e::readLog(home.path());
    askUntilAnswered(window, e2e::kPlayLocal, "/report/ok/nativeData/imported");
    ASSERT_TRUE(e2e::waitFor([&] {
        return playerStatus(window).find("\"status\":\"play\"") != std::string::npos;
    })) << e2e::readLog(home.path());
    window = e2e::mainWindow(*program, titles);
    // The third song plays (the page's "next", twice), so that the queue opens scrolled to it.
    for (int step = 0; step < 2; ++step) {
        const std::string before = e2e::windowTitle(window.id);
        ASSERT_TRUE(e2e::clickUntil(
            window, e2e::buttonX(), e2e::buttonY(e2e::kNext),
            [&] {
                const std::string now = e2e::windowTitle(window.id);
                return now != before && std::find(titles.begin(), titles.end(), now) != titles.end();
            },
            std::chrono::seconds(10)));
    }
    const POINT button = centre(e2e::mainWindowControls({L"PlayPanel_PlayList"}, window.width, window.height)
                                    .at(L"PlayPanel_PlayList"));
    std::vector<e2e::WindowInfo> shown;
    ASSERT_TRUE(e2e::clickUntil(
        window, button.x, button.y,
        [&] {
            shown = e2e::windowsOf(program->pid(), "播放列表");
            return !shown.empty() && shown[0].viewable;
        },
        std::chrono::seconds(10)));
    const e2e::WindowInfo queue = shown[0];
    ASSERT_GT(14 * rows.height, queue.height - rows.top) << "the list scrolls";
    const int x = queue.width / 2;
    // Shown, the list scrolls the playing song to its top: its title there in the accent.
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            const std::vector<unsigned> title = e2e::pixels(queue, 66, rows.top + 8, 120, 20);
            return std::any_of(title.begin(), title.end(),
                               [](unsigned c) { return near(c, kDropLineAccent, 40); });
        },
        std::chrono::seconds(10)))
        << "the playing song at the list's top";
    // The songs of the list's first two rows, each played by a double click: the one at the top plays
    // again last, so that the second, dragged, is not the one the list keeps in view.
    auto playRow = [&](int y, const std::string& notThis) {
        std::string title;
        EXPECT_TRUE(e2e::waitFor(
            [&] {
                e2e::doubleClick(queue, x, y);
                return e2e::waitFor(
                    [&] {
                        title = e2e::windowTitle(window.id);
                        return title != notThis &&
                               std::find(titles.begin(), titles.end(), title) != titles.end();
                    },
                    std::chrono::seconds(3));
            },
            std::chrono::seconds(15)))
            << title;
        return title;
    };
    const std::string top = e2e::windowTitle(window.id);
    const std::string dragged = playRow(rows.top + rows.height + rows.height / 2, top);
    ASSERT_EQ(playRow(rows.top + rows.height / 2, dragged), top);

    // Holds the drag at `heldY` until the drop line settles at `endLineTop`; meanwhile every look finds the
    // line on the row under the pointer: its top edge at most a row above the pointer, or the last row's
    // bottom edge at most half a row below.
    auto onPointersRow = [&](int heldY, int line) {
        return line >= 0 && heldY >= line - rows.height / 2 && heldY < line + rows.height;
    };
    auto holdUntil = [&](int heldY, int endLineTop, const char* where) {
        int looks = 0, off = 0, lastSeen = -1;
        std::string offAt;
        // Once the program has taken the last motion.
        EXPECT_TRUE(
            e2e::waitFor([&] { return onPointersRow(heldY, lastSeen = dropLineTop(queue, rows.top)); },
                         std::chrono::seconds(5)))
            << where << ": no line on the pointer's row at first (" << lastSeen << ")";
        const bool settled = e2e::waitFor(
            [&] {
                lastSeen = dropLineTop(queue, rows.top);
                ++looks;
                if (!onPointersRow(heldY, lastSeen)) {
                    ++off;
                    offAt += " " + std::to_string(lastSeen);
                }
                return lastSeen == endLineTop;
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(settled) << where << ": the line ends at " << lastSeen << ", not " << endLineTop;
        EXPECT_EQ(off, 0) << where << ": " << off << " of " << looks
                          << " looks found no line, or one on another row than the pointer's (held at "
                          << heldY << "; the line's tops then:" << offAt << ")";
    };

    // From the second row down into the lower scroll zone (the last half row): the list scrolls to its end
    // and the line runs along the last row's bottom edge, the window's bottom.
    const int low = queue.height - 8;
    const int secondRow = rows.top + rows.height + rows.height / 2;
    e2e::drag(queue, x, secondRow, 0, low - secondRow,
              [&] { holdUntil(low, queue.height - 2, "held at the bottom"); });
    // The song is last, and the list still shows the end of the queue (not the top, where the playing song
    // is now): its bottom row plays it.
    EXPECT_TRUE(e2e::waitFor(
        [&] {
            e2e::doubleClick(queue, x + 7, queue.height - rows.height / 2);
            return e2e::waitFor([&] { return e2e::windowTitle(window.id) == dragged; },
                                std::chrono::seconds(3));
        },
        std::chrono::seconds(15)))
        << "the bottom row plays " << e2e::windowTitle(window.id) << ", not " << dragged << " (the top row's "
        << top << " plays)";

    // From that bottom row up into the upper scroll zone (half a row high, 80 px below the list's top):
    // the list scrolls back to its top, the line along the top edge of the second row, under the pointer.
    const int high = rows.top + 80 + rows.height / 4;
    ASSERT_LT(high, rows.top + 2 * rows.height);
    ASSERT_GE(high, rows.top + rows.height);
    e2e::drag(queue, x + 14, queue.height - rows.height / 2, 0, high - (queue.height - rows.height / 2),
              [&] { holdUntil(high, rows.top + rows.height, "held at the top"); });
    // The first row plays another song; the second, the dragged one.
    EXPECT_NE(playRow(rows.top + rows.height / 2, dragged), dragged);
    EXPECT_TRUE(e2e::waitFor(
        [&] {
            e2e::doubleClick(queue, x - 7, rows.top + rows.height + rows.height / 2);
            return e2e::waitFor([&] { return e2e::windowTitle(window.id) == dragged; },
                                std::chrono::seconds(3));
        },
        std::chrono::seconds(15)))
        << "the second row plays " << e2e::windowTitle(window.id) << ", not " << dragged;
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}
