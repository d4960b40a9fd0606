// The play-queue window over the real playlist manager: the 100-row slice and its pages, refreshes that
// change nothing, dragging rows (and a plain click that must not move anything), the row and list menus
// and their commands, and what a focus loss tells the main window.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CVConstants.h"
#include "IniStore.h"
#include "PlayListItemAdapter.h"
#include "PlayListItemLCE.h"
#include "PlayListWindow.h"
#include "PlayQueueFixture.h"
#include "testing/DuiTesting.h"

using namespace DuiLib;
namespace dt = dui::testing;
using namespace std::chrono_literals;
using views_test::PlayQueueTest;

namespace {

class PlayListWindowTest : public PlayQueueTest {
protected:
    std::vector<int> rowIndexes() const {
        std::vector<int> indexes;
        CListUI* list = window->list();
        for (int i = 0; list != nullptr && i < list->GetCount(); ++i)
            indexes.push_back(static_cast<PlayListItemLCE*>(list->GetItemAt(i))->getIndex());
        return indexes;
    }
    PlayListItemLCE* rowWithIndex(int index) const {
        CListUI* list = window->list();
        for (int i = 0; list != nullptr && i < list->GetCount(); ++i) {
            auto* row = static_cast<PlayListItemLCE*>(list->GetItemAt(i));
            if (row->getIndex() == index) return row;
        }
        return nullptr;
    }
    std::vector<std::string> queueIds() const {
        std::vector<std::string> ids;
        for (CVMusic* music : manager->getMusicList()) ids.push_back(music->getSongId());
        return ids;
    }
    static std::vector<std::string> expectedIds(std::vector<int> order) {
        std::vector<std::string> ids;
        for (int i : order) ids.push_back("S" + std::to_string(i));
        return ids;
    }
    // Scrolls the list to its top or its bottom, as the wheel or the thumb would.
    void scrollTo(bool bottom) {
        dt::render(hwnd());
        CListUI* list = window->list();
        list->SetScrollPos(SIZE{0, bottom ? list->GetScrollRange().cy : 0});
        dt::render(hwnd());
    }
    static std::vector<int> range(int from, int to) {
        std::vector<int> out;
        for (int i = from; i < to; ++i) out.push_back(i);
        return out;
    }
};

}  // namespace

TEST_F(PlayListWindowTest, TheSliceFollowsTheCurrentSongsPage) {
    struct Case {
        const char* name;
        int count;
        int current;
        int page;
        int first;
        int last;
    };
    const Case cases[] = {
        {"a short queue shows all", 40, 5, 0, 0, 39},
        {"100 songs show all", 100, 99, 0, 0, 99},
        {"200 songs, 99 current: the first page", 200, 99, 0, 0, 99},
        {"200 songs, 100 current: page 1", 200, 100, 1, 50, 149},
        {"180 songs, 170 current: the last 100 on page 2", 180, 170, 2, 80, 179},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fillQueue(c.count, c.current);
        closeWindow();
        openWindow();
        EXPECT_EQ(window->page(), c.page);
        EXPECT_EQ(rowIndexes(), range(c.first, c.last + 1));
        auto* label = static_cast<CLabelUI*>(dt::findControl(hwnd(), L"songCount"));
        EXPECT_EQ(std::wstring(label->GetText().GetData()), L"共 " + std::to_wstring(c.count) + L" 首歌");
        PlayListItemLCE* playing = rowWithIndex(c.current);
        ASSERT_NE(playing, nullptr);
        EXPECT_TRUE(playing->isPlaying());
    }
}

TEST_F(PlayListWindowTest, ScrollingToAnEdgeMovesTheSliceFiftySongs) {
    fillQueue(180, 170);
    openWindow();
    ASSERT_EQ(window->page(), 2);
    scrollTo(false);
    EXPECT_EQ(window->page(), 1);
    EXPECT_EQ(rowIndexes(), range(50, 150)) << "songs 50 to 79 inserted above, as many gone below";
    EXPECT_EQ(static_cast<PlayListItemLCE*>(window->list()->GetItemAt(0))->songId(), "S50");

    scrollTo(true);
    EXPECT_EQ(window->page(), 2);
    EXPECT_EQ(rowIndexes(), range(80, 180)) << "the last chunk holds 30 songs; 30 rows left the top";
    const int built = window->adapter()->rowsBuilt();
    scrollTo(true);
    EXPECT_EQ(window->page(), 2) << "nothing follows the last song";
    EXPECT_EQ(window->adapter()->rowsBuilt(), built);
}

TEST_F(PlayListWindowTest, ARefreshOfTheSameSongsBuildsNoRow) {
    fillQueue(30, 3);
    openWindow();
    const int built = window->adapter()->rowsBuilt();
    EXPECT_EQ(built, 30);
    window->adapter()->refresh();
    manager->playAtIndex(4);  // only the current song moves
    settle();
    window->adapter()->onPlaylistChanged(manager->getMusicList(), 4, 0, L"main");
    settle();
    EXPECT_EQ(window->adapter()->rowsBuilt(), built);

    manager->removeAtIndex(0);
    settle();
    EXPECT_EQ(rowIndexes(), range(0, 29));
    EXPECT_EQ(static_cast<PlayListItemLCE*>(window->list()->GetItemAt(0))->songId(), "S1");
}

// The song lands where the drop line shows, along the top edge of the row it was dropped on, dragged up
// or down: on the first row it becomes the first song.
TEST_F(PlayListWindowTest, DraggingARowOntoAnotherMovesItAboveThatRow) {
    struct Case {
        const char* name;
        int from;
        int to;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"8 onto 3", 8, 3, {0, 1, 2, 8, 3, 4, 5, 6, 7, 9, 10, 11}},
        {"3 onto 8", 3, 8, {0, 1, 2, 4, 5, 6, 7, 3, 8, 9, 10, 11}},
        {"3 onto 4, the row below", 3, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"2 onto 9", 2, 9, {0, 1, 3, 4, 5, 6, 7, 8, 2, 9, 10, 11}},
        {"5 onto 0, the first row", 5, 0, {5, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fillQueue(12, 0);
        closeWindow();
        openWindow();
        // Rows 2 to 9 in view (the window reaches from the title bar down to the play bar), from row 0
        // for a drop there.
        window->list()->SetScrollPos(SIZE{0, std::min({c.from, c.to, 2}) * 56});
        dt::render(hwnd());
        const POINT from = dt::centerOf(rowWithIndex(c.from));
        const POINT to = dt::centerOf(rowWithIndex(c.to));
        dt::moveTo(hwnd(), from);
        dt::press(hwnd(), from);
        dt::moveTo(hwnd(), POINT{from.x, (from.y + to.y) / 2});
        dt::moveTo(hwnd(), to);
        dt::pump();
        EXPECT_EQ(window->dropMarker(), c.to) << "the drop line follows the pointer";
        dt::render(hwnd());
        const DuiLib::CControlUI* line =
            window->GetPaintManager().FindSubControlByName(rowWithIndex(c.to), L"line_bottom");
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->IsVisible());
        EXPECT_EQ(line->GetPos().top, rowWithIndex(c.to)->GetPos().top) << "along the row's top edge";
        dt::release(hwnd(), to);
        dt::moveTo(hwnd(), POINT{to.x + 3, to.y + 1});
        dt::pump();
        EXPECT_TRUE(pumpUntil([&] { return queueIds() == expectedIds(c.order); }, 5s));
        EXPECT_EQ(window->dragSource(), -1);
    }
}

// While the button is held near an edge of the list, the list scrolls under a pointer that does not move:
// the drop line follows the rows and stays on the one under the pointer, along its top edge, and on the
// queue's last row, from its lower half on, along its bottom edge: the song then lands last (there is no
// row after it to drop on). The song lands where the line showed, and the list stays where it scrolled.
TEST_F(PlayListWindowTest, TheDropLineFollowsTheRowsWhileTheListScrollsUnderAHeldDrag) {
    struct Case {
        const char* name;
        int from;
        bool down;  // held in the lower scroll zone (else the upper one)
        int target;
        bool afterLast;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"row 1 held at the bottom edge: after the last song",
         1,
         true,
         13,
         true,
         {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1}},
        {"the last row held in the upper zone: above the second row",
         13,
         false,
         1,
         false,
         {0, 13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fillQueue(14, 0);
        closeWindow();
        openWindow();
        CListUI* list = window->list();
        if (!c.down) scrollTo(true);
        const SIZE range = list->GetScrollRange();
        ASSERT_GT(range.cy, 3 * 56) << "the list scrolls";
        const RECT panel = dt::findControl(hwnd(), L"listpanel")->GetPos();
        const POINT from = dt::centerOf(rowWithIndex(c.from));
        // The lower zone is the last half row above the panel's bottom; the upper one, half a row high,
        // starts 80 px below its top.
        const POINT held{from.x, c.down ? panel.bottom - 6 : panel.top + 90};
        dt::moveTo(hwnd(), from);
        dt::press(hwnd(), from);
        dt::moveTo(hwnd(), POINT{from.x, (from.y + held.y) / 2});
        dt::moveTo(hwnd(), held);
        const LONG end = c.down ? range.cy : 0;
        // Halfway, and where the scrolling ends: the line is on the row under the pointer.
        for (const LONG at : {range.cy / 2, end}) {
            ASSERT_TRUE(pumpUntil([&] {
                const LONG pos = list->GetScrollPos().cy;
                return c.down ? pos >= at : pos <= at;
            })) << list->GetScrollPos().cy;
            dt::pump();
            PlayListItemLCE* under = nullptr;
            for (int i = 0; i < list->GetCount() && under == nullptr; ++i)
                if (::PtInRect(&list->GetItemAt(i)->GetPos(), held))
                    under = static_cast<PlayListItemLCE*>(list->GetItemAt(i));
            ASSERT_NE(under, nullptr);
            SCOPED_TRACE("scrolled to " + std::to_string(list->GetScrollPos().cy) + ", the pointer on row " +
                         std::to_string(under->getIndex()));
            // The last row's lower half, once its bottom edge is in view.
            const RECT& row = under->GetPos();
            const bool last = under->getIndex() == 13 && held.y > (row.top + row.bottom) / 2 &&
                              row.bottom <= list->GetPos().bottom;
            EXPECT_EQ(window->dropMarker(), under->getIndex());
            EXPECT_EQ(window->dropsAfterLast(), last);
            dt::render(hwnd());
            const CControlUI* line = window->GetPaintManager().FindSubControlByName(under, L"line_bottom");
            ASSERT_NE(line, nullptr);
            EXPECT_TRUE(line->IsVisible());
            EXPECT_EQ(last ? line->GetPos().bottom : line->GetPos().top, last ? row.bottom : row.top);
        }
        EXPECT_EQ(window->dropMarker(), c.target);
        EXPECT_EQ(window->dropsAfterLast(), c.afterLast);
        dt::release(hwnd(), held);
        dt::moveTo(hwnd(), POINT{held.x + 2, held.y + 1});
        EXPECT_TRUE(pumpUntil([&] { return queueIds() == expectedIds(c.order); }, 5s));
        settle();
        dt::render(hwnd());
        EXPECT_EQ(list->GetScrollPos().cy, end) << "the list stays where it scrolled to";
        EXPECT_EQ(window->dragSource(), -1);
    }
}

// The wheel turned while the button is held scrolls the list under the pointer too: the line follows.
TEST_F(PlayListWindowTest, TheDropLineFollowsTheRowsWhenTheWheelScrollsDuringADrag) {
    fillQueue(14, 0);
    openWindow();
    const POINT from = dt::centerOf(rowWithIndex(1));
    const POINT held{from.x, dt::centerOf(rowWithIndex(4)).y};
    dt::moveTo(hwnd(), from);
    dt::press(hwnd(), from);
    dt::moveTo(hwnd(), POINT{from.x, from.y + 30});
    dt::moveTo(hwnd(), held);
    dt::pump();
    ASSERT_EQ(window->dropMarker(), 4);
    // Each turn scrolls a line, less than half a row: four reach past the next row's top.
    for (int turn = 0; turn < 4; ++turn) {
        dt::wheel(hwnd(), held, -1);
        dt::pump();
    }
    CListUI* list = window->list();
    ASSERT_GT(list->GetScrollPos().cy, 0) << "the wheel scrolls the list";
    PlayListItemLCE* under = nullptr;
    for (int i = 0; i < list->GetCount() && under == nullptr; ++i)
        if (::PtInRect(&list->GetItemAt(i)->GetPos(), held))
            under = static_cast<PlayListItemLCE*>(list->GetItemAt(i));
    ASSERT_NE(under, nullptr);
    ASSERT_NE(under->getIndex(), 4);
    const int target = under->getIndex();
    EXPECT_EQ(window->dropMarker(), target);
    dt::release(hwnd(), held);
    dt::moveTo(hwnd(), POINT{held.x + 2, held.y + 1});
    // Song 1, moved down, lands just above the row that was under the pointer.
    EXPECT_TRUE(pumpUntil([&] { return queueIds()[static_cast<size_t>(target - 1)] == "S1"; }, 5s))
        << "above the row under the pointer";
}

// The place after the last song is reached without scrolling too: on the last row's lower half, or in the
// list below it, the drop line runs along that row's bottom edge and the song lands last.
TEST_F(PlayListWindowTest, ASongDroppedOnTheLastRowsLowerHalfOrBelowItLandsLast) {
    fillQueue(3, 0);
    openWindow();
    const RECT last = rowWithIndex(2)->GetPos();
    struct Case {
        const char* name;
        POINT at;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"the last row's lower half", {last.left + 40, last.bottom - 10}, {1, 2, 0}},
        {"the list below the last row", {last.left + 40, last.bottom + 40}, {1, 2, 0}},
        {"the last row's upper half: above it", {last.left + 40, last.top + 10}, {1, 0, 2}},
    };
    int x = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each press elsewhere on the row: two at one place would be a double click.
        const POINT from{dt::centerOf(rowWithIndex(0)).x + (x += 20) - 40, dt::centerOf(rowWithIndex(0)).y};
        dt::moveTo(hwnd(), from);
        dt::press(hwnd(), from);
        dt::moveTo(hwnd(), POINT{from.x, (from.y + c.at.y) / 2});
        dt::moveTo(hwnd(), c.at);
        dt::pump();
        EXPECT_EQ(window->dropMarker(), 2);
        dt::render(hwnd());
        const CControlUI* line =
            window->GetPaintManager().FindSubControlByName(rowWithIndex(2), L"line_bottom");
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->IsVisible());
        const bool below = c.at.y > (last.top + last.bottom) / 2;
        EXPECT_EQ(below ? line->GetPos().bottom : line->GetPos().top, below ? last.bottom : last.top);
        dt::release(hwnd(), c.at);
        dt::moveTo(hwnd(), POINT{c.at.x + 2, c.at.y + 1});
        EXPECT_TRUE(pumpUntil([&] { return queueIds() == expectedIds(c.order); }, 5s));
        settle();
        fillQueue(3, 0);
        settle();
    }
}

// A song moved by a drop, or removed from its row's menu, leaves the list where the user had it: the same
// rows in view, also on a later page of a long queue. Songs added come around the current one as before.
TEST_F(PlayListWindowTest, TheListStaysWhereItWasAfterADropOrARemoval) {
    struct Case {
        const char* name;
        int count;
        bool pageOn;  // scrolled on to the next page first
        int from, to;
    };
    const Case cases[] = {
        {"30 songs, a drop", 30, false, 14, 12},
        {"30 songs, a removal", 30, false, 14, -1},
        {"180 songs on their second page, a drop", 180, true, 120, 118},
        {"180 songs on their second page, a removal", 180, true, 120, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fillQueue(c.count, 0);
        closeWindow();
        openWindow();
        if (c.pageOn) {
            scrollTo(true);
            ASSERT_EQ(window->page(), 1);
        }
        CListUI* list = window->list();
        // Row `from` a little below the list's top.
        const int first = rowIndexes().front();
        list->SetScrollPos(SIZE{0, (c.from - 2 - first) * 56});
        dt::render(hwnd());
        const SIZE scrolled = list->GetScrollPos();
        ASSERT_GT(scrolled.cy, 0);
        const std::vector<int> rows = rowIndexes();
        if (c.to >= 0) {
            // Each drag from another point: a press where the last one was would be a double click.
            const int x = 60 + 20 * static_cast<int>(&c - cases);
            const POINT from{x, dt::centerOf(rowWithIndex(c.from)).y};
            const POINT to{x, dt::centerOf(rowWithIndex(c.to)).y};
            dt::moveTo(hwnd(), from);
            dt::press(hwnd(), from);
            dt::moveTo(hwnd(), POINT{from.x, (from.y + to.y) / 2});
            dt::moveTo(hwnd(), to);
            dt::release(hwnd(), to);
            dt::moveTo(hwnd(), POINT{to.x + 2, to.y + 1});
        } else {
            manager->removeAtIndex(c.from);
        }
        const std::string moved = "S" + std::to_string(c.from);
        ASSERT_TRUE(pumpUntil([&] {
            const std::vector<std::string> ids = queueIds();
            return c.to >= 0 ? ids[static_cast<size_t>(c.to)] == moved
                             : std::find(ids.begin(), ids.end(), moved) == ids.end();
        }));
        settle();
        dt::render(hwnd());
        EXPECT_EQ(list->GetScrollPos().cy, scrolled.cy);
        EXPECT_EQ(window->page(), c.pageOn ? 1 : 0);
        std::vector<int> now = rowIndexes();
        if (c.to < 0) now.push_back(now.back() + 1);  // one row fewer when the slice shows the whole list
        EXPECT_EQ(now.front(), rows.front()) << "the same slice";
        const PlayListItemLCE* top = static_cast<PlayListItemLCE*>(list->GetItemAt((c.from - 2 - first)));
        EXPECT_EQ(top->getIndex(), c.from - 2) << "the same row at the top of the list";
    }
    // New songs: the slice around the current song, from the list's top.
    fillQueue(30, 0);
    closeWindow();
    openWindow();
    window->list()->SetScrollPos(SIZE{0, 5 * 56});
    fillQueue(40, 0);
    settle();
    dt::render(hwnd());
    EXPECT_EQ(window->list()->GetScrollPos().cy, 0);
}

TEST_F(PlayListWindowTest, APlainClickThenAHoverMovesNothing) {
    fillQueue(12, 0);
    openWindow();
    const POINT five = dt::centerOf(rowWithIndex(5));
    // Entering row 7 after the press on 5 would move song 5 there, were the press still a drag.
    const POINT seven = dt::centerOf(rowWithIndex(7));
    dt::moveTo(hwnd(), five);
    dt::click(hwnd(), five);
    dt::pump();
    EXPECT_EQ(window->dragSource(), -1) << "released where it was pressed";
    dt::moveTo(hwnd(), seven);
    dt::moveTo(hwnd(), POINT{seven.x, seven.y + 2});
    settle();
    EXPECT_EQ(queueIds(), expectedIds(range(0, 12)));
    EXPECT_EQ(window->hoverIndex(), 7);
}

TEST_F(PlayListWindowTest, DoubleClickPlaysTheRowsQueueIndexAlsoAfterPaging) {
    fillQueue(180, 170);
    openWindow();
    scrollTo(false);
    ASSERT_EQ(window->page(), 1);
    window->list()->SetScrollPos(SIZE{0, 0});
    dt::render(hwnd());
    PlayListItemLCE* row = static_cast<PlayListItemLCE*>(window->list()->GetItemAt(2));
    ASSERT_EQ(row->getIndex(), 52);
    const POINT at = dt::centerOf(row);
    dt::moveTo(hwnd(), at);
    dt::doubleClick(hwnd(), at);
    EXPECT_TRUE(pumpUntil([&] { return manager->getCurrentIndex() == 52; }, 5s));
}
