// The full-screen player's lyric list with exact text metrics: the current line scrolled to the middle,
// its sung part fitted to the label (centred when it fits, sliding when it is wider), translated rows
// and their colours, TXT and empty lyrics, and dragging the list by the pointer.
#include <gtest/gtest.h>

#include "LyricLabel.h"
#include "LyricList.h"
#include "PlayerWindowsTesting.h"

using namespace DuiLib;
namespace dt = dui::testing;
using windows_test::makeLyric;
using windows_test::numberedLyric;
using windows_test::TimedLine;

namespace {

// A container that records the mouse events its children pass up.
class RecordingLayout : public CVerticalLayoutUI {
public:
    // Records the type first and then lets the base class handle the event, so the vector keeps
    // the order of arrival.
    void DoEvent(TEventUI& event) override {
        events.push_back(event.Type);
        CVerticalLayoutUI::DoEvent(event);
    }
    std::vector<int> events;
};

class ListWindow : public WindowImplBase {
public:
    // Builds the two class names the skin below uses that this window supplies itself. Null means
    // the name is not one of them.
    CControlUI* CreateControl(LPCTSTR className) override {
        if (std::wstring(className) == L"LyricList") return new LyricList;
        if (std::wstring(className) == L"RecordingLayout") return new RecordingLayout;
        return nullptr;
    }
    // The cast is unchecked, so the skin's "lyricList" must stay a LyricList. SetUp asserts that
    // the lookup found something.
    LyricList* list() { return static_cast<LyricList*>(m_PaintManager.FindControl(L"lyricList")); }
    RecordingLayout* parent() { return static_cast<RecordingLayout*>(m_PaintManager.FindControl(L"parent")); }
    void layout() { dt::render(m_hWnd); }

protected:
    const wchar_t* GetWindowClassName() const override { return L"LyricListHost"; }
    CDuiString GetSkinFolder() override { return L""; }
    // The skin is given inline as XML. The list's 400 pixel height is what the scroll numbers in
    // the tests are worked out from.
    CDuiString GetSkinFile() override {
        return L"<Window size=\"500,400\">"
               L"<Font id=\"3\" name=\"WenQuanYi Micro Hei\" size=\"12\"/>"
               L"<Font id=\"33\" name=\"WenQuanYi Micro Hei\" size=\"16\"/>"
               L"<RecordingLayout name=\"parent\">"
               L"<LyricList name=\"lyricList\" width=\"500\" height=\"400\" vscrollbar=\"true\"/>"
               L"</RecordingLayout></Window>";
    }
};

class LyricListView : public ::testing::Test {
protected:
    void SetUp() override {
        windows_test::useResources();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // missing window or list.
        ASSERT_NE(window.Create(nullptr, L"List", UI_WNDSTYLE_FRAME, 0, 0, 0, 500, 400), nullptr);
        ::ShowWindow(window.GetHWND(), SW_SHOW);
        list = window.list();
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override {
        ::DestroyWindow(window.GetHWND());
        // Handles the messages still queued after the destruction while the window object exists;
        // the members are destroyed later than TearDown.
        dt::pump();
    }
    // Hands the lyric over to the list and lays the window out at once, because label positions
    // and widths are read from the finished layout. A null pointer is allowed and stands for no
    // lyric.
    void show(std::unique_ptr<Lyric> lyric) {
        list->setLyric(std::move(lyric));
        window.layout();
    }
    int labelWidth(int row) {
        const RECT pos = list->lyricLabelAt(row)->GetPos();
        return pos.right - pos.left;
    }
    // A null argument measures the whole text; a string measures that prefix instead. The fraction
    // is cut off.
    int textWidth(int row) { return static_cast<int>(list->lyricLabelAt(row)->measureTextWidth(nullptr)); }
    int scrollY() { return list->GetScrollPos().cy; }

    // Declared before the window, so the metric is in place when the window is made and is removed
    // after it is gone.
    dt::FixedAdvanceText metric{10};
    ListWindow window;
    // Not owned: the control belongs to the window's tree.
    LyricList* list = nullptr;
};

TEST_F(LyricListView, TheCurrentLineScrollsToTheMiddle) {
    show(numberedLyric(30));
    ASSERT_EQ(list->GetCount(), 30);
    EXPECT_EQ(list->rowHeight(), 40);
    struct Case {
        int timeMs;
        int line;
        int scroll;
    };
    // 400 high: y = 40 i - 200, never below 0; lines 0 to 5 stay at the top.
    for (Case c :
         {Case{1500, 0, 0}, Case{6100, 5, 0}, Case{13000, 12, 280}, Case{7000, 6, 40}, Case{3000, 2, 0}}) {
        SCOPED_TRACE(c.timeMs);
        list->onPlayPosition(c.timeMs);
        EXPECT_EQ(list->currentIndex(), c.line);
        EXPECT_EQ(scrollY(), c.scroll);
    }
}

TEST_F(LyricListView, HighlightRunsFromTheTextsLeftEdgeToItsRightEdge) {
    show(numberedLyric(3));
    // Before the first line: line 0 current, highlight only up to where the centred text begins.
    list->onPlayPosition(500);
    EXPECT_EQ(list->currentIndex(), 0);
    // The highlight is counted from the label's left edge, so with centred text and nothing sung
    // it equals the left margin, half of the free width.
    EXPECT_EQ(list->lyricLabelAt(0)->highlightWidth(), (labelWidth(0) - textWidth(0)) / 2);
    // Past the end: the last line stays current with its whole text sung.
    list->onPlayPosition(99000);
    EXPECT_EQ(list->currentIndex(), 2);
    // The margin on the left is counted and the one on the right is not: a fully sung line gives
    // text plus half of the free width, not the label's width.
    const int free = labelWidth(2) - textWidth(2);
    EXPECT_EQ(list->lyricLabelAt(2)->highlightWidth(), textWidth(2) + free / 2);
    EXPECT_EQ(list->lyricLabelAt(0)->highlightWidth(), 0) << "the previous line lost its highlight";
    EXPECT_NE(list->lyricLabelAt(2)->GetTextStyle() & DT_CENTER, 0u);
}

TEST_F(LyricListView, ALineWiderThanItsLabelSlidesOnceTheHiddenPartIsSung) {
    // One word wider than the label, sung at one pixel per 10 ms.
    const std::string text(80, 'x');
    // This first lyric has no word timing and serves to measure the text; the timed one below
    // needs that width for its duration.
    show(makeLyric(LyricKind::Wrc, {{1000, text}}));
    // The width of the empty prefix is taken off, leaving the pixels that the word itself adds.
    // Ten milliseconds for each of them gives the sung speed the cases rely on.
    const int wordWidth = textWidth(0) - static_cast<int>(list->lyricLabelAt(0)->measureTextWidth(L""));
    show(makeLyric(LyricKind::Wrc, {{1000, text, "", {{10 * wordWidth, text}}}}));
    const int hidden = textWidth(0) - labelWidth(0);
    ASSERT_GT(hidden, 0) << "text " << textWidth(0) << " label " << labelWidth(0);
    struct Case {
        int sung;
        int shift;
    };
    // The shift is the sung width minus the hidden width, held between 0 and the hidden width.
    // With 300 hidden: 290 sung gives 0, 340 gives 40, 600 gives 300, and 650 still gives 300,
    // since the text's right end is then in view.
    for (Case c : {Case{hidden - 10, 0}, Case{hidden, 0}, Case{hidden + 40, 40}, Case{2 * hidden, hidden},
                   Case{2 * hidden + 50, hidden}}) {
        SCOPED_TRACE(c.sung);
        // The empty prefix measures 1 pixel: that is where the sung width starts.
        list->onPlayPosition(1000 + 10 * (c.sung - 1));
        LyricLabel* label = list->lyricLabelAt(0);
        EXPECT_EQ(label->GetTextStyle() & (DT_CENTER | DT_RIGHT), 0u) << "left-aligned";
        // The text slides by a negative left padding, so a shift of 40 reads as -40.
        EXPECT_EQ(label->GetTextPadding().left, -c.shift);
        // The highlight is counted from the start of the text, so sliding does not reduce it.
        EXPECT_EQ(label->highlightWidth(), c.sung);
    }
}

TEST_F(LyricListView, TranslatedRowsAreTallerAndTheCurrentTranslationDarker) {
    show(makeLyric(LyricKind::CLrc, {{1000, "one", "uno"}, {2000, "two", "dos"}, {3000, "three", "tres"}}));
    // A translation raises the row from 40 to 60, and the lyric label takes half of that.
    EXPECT_EQ(list->rowHeight(), 60);
    EXPECT_EQ(list->GetItemAt(1)->GetFixedHeight(), 60);
    EXPECT_EQ(list->lyricLabelAt(1)->GetFixedHeight(), 30);
    CLabelUI* translation = list->translationLabelAt(1);
    EXPECT_TRUE(translation->IsVisible());
    EXPECT_EQ(std::wstring(translation->GetText().GetData()), L"dos");

    list->onPlayPosition(2100);
    EXPECT_EQ(list->translationLabelAt(1)->GetTextColor(), LyricList::kCurrentTranslationColor);
    // Moving on to row 2 must also give row 1 its normal colour back, which is why row 1 was made
    // current first.
    list->onPlayPosition(3100);
    EXPECT_EQ(list->translationLabelAt(1)->GetTextColor(), LyricList::kNormalColor);
    EXPECT_EQ(list->translationLabelAt(2)->GetTextColor(), LyricList::kCurrentTranslationColor);
}

TEST_F(LyricListView, TxtIsListedButNeverFollowed) {
    show(numberedLyric(20, LyricKind::Txt));
    EXPECT_EQ(list->GetCount(), 20);
    list->onPlayPosition(15000);
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(scrollY(), 0);
    EXPECT_EQ(list->lyricLabelAt(0)->highlightWidth(), 0);
}

TEST_F(LyricListView, NoLyricEmptiesTheList) {
    show(numberedLyric(5));
    show(nullptr);
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(list->lyric(), nullptr);
    // A position can still arrive when there is no lyric; it must be harmless and leave the index
    // at 0.
    list->onPlayPosition(3000);
    EXPECT_EQ(list->currentIndex(), 0);
}

TEST_F(LyricListView, DraggingMovesTheContentEightPixelsAMove) {
    show(numberedLyric(30));
    list->onPlayPosition(16000);  // line 15: y 400
    ASSERT_EQ(scrollY(), 400);
    HWND w = window.GetHWND();
    dt::press(w, {200, 100});
    dt::moveTo(w, {200, 130});
    // Each move counts as one step of 8 pixels whatever its length: two moves of 30 pixels take
    // 400 to 384, and the 40 pixel move back adds just 8, giving 392.
    dt::moveTo(w, {200, 160});
    dt::pump();
    EXPECT_EQ(scrollY(), 384) << "two moves down pull the content down";
    dt::moveTo(w, {200, 120});
    dt::pump();
    EXPECT_EQ(scrollY(), 392);
    dt::release(w, {200, 120});
    // This move is 80 pixels long, so a drag that outlived the release would show in the scroll
    // position.
    dt::moveTo(w, {200, 200});
    dt::pump();
    EXPECT_EQ(scrollY(), 392) << "a move after the release drags nothing";
}

TEST_F(LyricListView, AListWithoutMouseInputPassesItsEventsUp) {
    show(numberedLyric(30));
    list->onPlayPosition(16000);
    list->SetMouseEnabled(false);
    // Drops what the parent gathered while the window was set up, so the comparison below sees the
    // two events sent here.
    window.parent()->events.clear();
    TEventUI move;
    move.Type = UIEVENT_MOUSEMOVE;
    move.ptMouse = {200, 300};
    TEventUI press = move;
    press.Type = UIEVENT_BUTTONDOWN;
    // The events go straight to the list, without the window choosing a target by position. The
    // press comes first, as it would start a drag if the list accepted the mouse.
    list->DoEvent(press);
    list->DoEvent(move);
    EXPECT_EQ(scrollY(), 400);
    EXPECT_EQ(window.parent()->events, (std::vector<int>{UIEVENT_BUTTONDOWN, UIEVENT_MOUSEMOVE}));
}

}  // namespace
