// Layout: fixed, "%" and stretching children with min and max, negative padding, inset, child
// padding, float, hidden children, tab and child layouts, the interface scale, list scroll ranges and
// what a scroll moves.
#include <gtest/gtest.h>

#include "GalleryWindow.h"
#include "testing/DuiTesting.h"

using namespace DuiLib;

namespace {

// Fixture that lays out controls without opening a window. build() turns XML into a tree under a
// bare paint manager and places it in a given rectangle; the tests then compare the resulting
// positions with numbers worked out by hand.
class DuiLayout : public ::testing::Test {
protected:
    void SetUp() override {
        dui::test::GalleryWindow::UseGalleryResources();
        dui::testing::reset();
    }
    void TearDown() override { dui::testing::reset(); }
    // Returns null if the XML yields no control or its root is not a container, so callers assert
    // on the result first. The tree belongs to root: the next build() deletes it, and pointers
    // into the earlier tree must not be used after that.
    CContainerUI* build(const std::wstring& xml, RECT at) {
        CDialogBuilder builder;
        root.reset(builder.Create(xml.c_str(), nullptr, nullptr, &manager));
        auto* box = root ? static_cast<CContainerUI*>(root->GetInterface(L"Container")) : nullptr;
        if (box) {
            // The manager has to know the controls before SetPos runs the layout, and the tests
            // that look up controls by name go through the same manager.
            manager.InitControls(box);
            box->SetPos(at, false);
        }
        return box;
    }
    // Direct children only, in XML order. Hidden and float children keep their index, so p[i]
    // matches the i-th element of the markup.
    static std::vector<RECT> positions(CContainerUI* box) {
        std::vector<RECT> out;
        for (int i = 0; i < box->GetCount(); ++i) out.push_back(box->GetItemAt(i)->GetPos());
        return out;
    }
    // Declared before root, so it is destroyed after it: the controls are deleted while their
    // manager still exists.
    CPaintManagerUI manager;
    std::unique_ptr<CControlUI> root;
};

struct Expect {
    int a, b;  // top/bottom (vertical) or left/right (horizontal)
};

}  // namespace

TEST_F(DuiLayout, VerticalSharesTheRestAmongStretchingChildren) {
    // Inner height 300 - 20 = 280; paddings 3 x 5 = 15; fixed 50 + 20% of 280 (56) + capped 40: the
    // free child takes the 119 pixels left, not half of what the capped child leaves unused.
    CContainerUI* box = build(
        L"<VerticalLayout inset='10,10,10,10' childpadding='5'>"
        L"<Control height='50'/><Control height='20%'/><Control/><Control maxheight='40'/></VerticalLayout>",
        RECT{0, 0, 200, 300});
    ASSERT_NE(box, nullptr);
    const auto p = positions(box);
    // Each top is the bottom before it plus the padding of 5: 10+50=60, 65+56=121, 126+119=245,
    // 250+40=290. The last bottom is the box's 300 less its inset of 10.
    const Expect expected[] = {{10, 60}, {65, 121}, {126, 245}, {250, 290}};
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].top, expected[i].a) << i;
        EXPECT_EQ(p[i].bottom, expected[i].b) << i;
        EXPECT_EQ(p[i].left, 10);
        EXPECT_EQ(p[i].right, 190);
    }
}

TEST_F(DuiLayout, HorizontalMinMaxNegativePaddingHiddenAndFloat) {
    CContainerUI* box = build(
        L"<HorizontalLayout>"
        L"<Control width='30' padding='-5,0,0,0'/><Control visible='false' width='500'/>"
        L"<Control minwidth='100'/><Control width='10' height='20'/>"
        L"<Control float='true' pos='7,8,17,28'/></HorizontalLayout>",
        RECT{100, 50, 300, 150});
    ASSERT_NE(box, nullptr);
    // The box spans 100 to 300. The first child starts at 100-5=95 and ends at 125, the last fixed
    // one takes 290 to 300, and the stretching child gets the 165 between, above its minimum of
    // 100. The float adds its pos to the box's corner: 100+7=107, 50+8=58, 100+17=117.
    const auto p = positions(box);
    EXPECT_EQ(p[0].left, 95) << "negative padding pulls the child out";
    EXPECT_EQ(p[0].right, 125);
    EXPECT_EQ(p[2].left, 125) << "the hidden child takes no room";
    EXPECT_EQ(p[2].right, 290);
    EXPECT_EQ(p[3].left, 290);
    EXPECT_EQ(p[3].bottom - p[3].top, 20);
    EXPECT_EQ(p[4].left, 107) << "a float child sits at its pos inside the parent";
    EXPECT_EQ(p[4].top, 58);
    EXPECT_EQ(p[4].right, 117);
}

TEST_F(DuiLayout, TabAndChildLayouts) {
    CContainerUI* box = build(
        L"<VerticalLayout><TabLayout name='tabs' selectedid='1'><Control name='a'/><Control "
        L"name='b'/></TabLayout>"
        L"<ChildLayout xmlfile='xml\\child.xml'/></VerticalLayout>",
        RECT{0, 0, 100, 100});
    ASSERT_NE(box, nullptr);
    auto* tabs = static_cast<CTabLayoutUI*>(manager.FindSubControlByName(box, L"tabs"));
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->GetCurSel(), 1);
    EXPECT_FALSE(tabs->GetItemAt(0)->IsVisible());
    EXPECT_TRUE(tabs->GetItemAt(1)->IsVisible());
    // Selecting a page must show it and hide the one shown before, so both flags are checked after
    // the switch.
    tabs->SelectItem(0);
    EXPECT_TRUE(tabs->GetItemAt(0)->IsVisible());
    EXPECT_FALSE(tabs->GetItemAt(1)->IsVisible());
    EXPECT_NE(manager.FindSubControlByName(box, L"childlabel"), nullptr) << "the child layout built its file";
}

TEST_F(DuiLayout, ScaleMultipliesDesignSizesAtLayoutOnly) {
    for (float scale : {1.0f, 2.0f}) {
        // The scale is set before build() because the layout happens in there. The box's own
        // rectangle is given in final pixels and is not scaled.
        CPaintManagerUI::SetScaleXY(scale);
        CContainerUI* box = build(
            L"<VerticalLayout inset='4,4,4,4' childpadding='2'><Control name='f' height='50' "
            L"padding='3,0,0,0'/>"
            L"<Control/></VerticalLayout>",
            RECT{0, 0, 400, 400});
        ASSERT_NE(box, nullptr);
        CControlUI* fixed = box->GetItemAt(0);
        EXPECT_EQ(fixed->GetFixedHeight(), 50) << "the getter answers the value as set";
        // At scale 2 the first child is 100 high and starts at (4+3)*2=14, and the second starts
        // at (4+50+2)*2=112; at scale 1 the same sums give 50, 7 and 56.
        const int s = static_cast<int>(scale);
        EXPECT_EQ(fixed->GetPos().bottom - fixed->GetPos().top, 50 * s);
        EXPECT_EQ(fixed->GetPos().left, 7 * s);
        EXPECT_EQ(box->GetItemAt(1)->GetPos().top, (4 + 50 + 2) * s);
    }
}

// Every control below the box, depth first, with its rectangle.
void collectRects(CControlUI* c, std::vector<RECT>* out) {
    out->push_back(c->GetPos());
    // A control that is not a container answers null here, which ends the recursion.
    if (auto* box = static_cast<CContainerUI*>(c->GetInterface(L"Container"))) {
        for (int i = 0; i < box->GetCount(); ++i) collectRects(box->GetItemAt(i), out);
        // The thumb is not among the box's items, so it is added after them. The fixed order of
        // the walk lets two results be compared index by index.
        if (CScrollBarUI* bar = box->GetVerticalScrollBar()) out->push_back(bar->GetThumbRect());
    }
}

TEST_F(DuiLayout, AScrollPlacesEveryNestedControlWhereAFullLayoutWould) {
    // Rows with an inset, child padding, a fixed part, a stretching column, a float marker, a padded
    // child and a hidden one: the scroll shifts what is placed, and must agree with laying out anew.
    std::wstring xml = L"<List vscrollbar='true' inset='2,3,4,5'>";
    // The rows are 30 x 47 = 1410 high, while the list shows 555 - 3 - 5 = 547 inside its inset.
    // That leaves enough range for the 611 scrolled to below, which the assertion on the range
    // guards.
    for (int i = 0; i < 30; ++i) {
        xml +=
            L"<ListContainerElement height='47' inset='16,8,12,8' childpadding='10'>"
            L"<Container width='40' height='31'><Control float='true' pos='2,2,20,20'/></Container>"
            L"<VerticalLayout><Label text='title' height='14'/><Label text='sub' padding='3,2,0,0'/>"
            L"</VerticalLayout>"
            L"<HorizontalLayout width='56' visible='false'><Button width='24'/></HorizontalLayout>"
            L"<Label width='56' text='3:05'/></ListContainerElement>";
    }
    xml += L"</List>";
    const RECT at{5, 45, 305, 600};
    CContainerUI* list = build(xml, at);
    ASSERT_NE(list, nullptr);
    const int range = list->GetScrollRange().cy;
    ASSERT_GT(range, 600);
    // The order matters, as each scroll starts where the one before ended: small and large steps
    // down, a step back up, the exact end, a request beyond it that must change nothing, and the
    // long way back.
    struct Case {
        const char* label;
        int to;
    } cases[] = {{"one notch down", 37},       {"far down", 611},
                 {"back up a little", 590},    {"to the end", range},
                 {"past the end", range + 50}, {"to the top", 0}};
    for (const Case& c : cases) {
        list->SetScrollPos(SIZE{0, c.to});
        std::vector<RECT> shifted;
        collectRects(list, &shifted);
        list->SetPos(at, false);  // the whole list laid out again at the same scroll position
        std::vector<RECT> fresh;
        collectRects(list, &fresh);
        ASSERT_EQ(shifted.size(), fresh.size()) << c.label;
        for (size_t i = 0; i < fresh.size(); ++i) {
            EXPECT_TRUE(EqualRect(&shifted[i], &fresh[i]))
                << c.label << ": control " << i << " at " << shifted[i].left << "," << shifted[i].top
                << " instead of " << fresh[i].left << "," << fresh[i].top;
        }
        // What the pointer finds follows the rows: the middle of row 3's time label.
        const RECT& time = static_cast<CContainerUI*>(list->GetItemAt(3))->GetItemAt(3)->GetPos();
        POINT pt{(time.left + time.right) / 2, (time.top + time.bottom) / 2};
        // The list's rectangle less its inset of 2, 3, 4 and 5: the area where rows can be seen.
        const RECT inner{at.left + 2, at.top + 3, at.right - 4, at.bottom - 5};
        // Far down the list row 3 is scrolled out of view and there is nothing to hit; of these
        // cases, 37 and 0 keep it visible.
        if (PtInRect(&inner, pt)) {
            // The callback accepts whatever control it is offered, so the answer is the one the
            // search finds at the point. Item 3 is the time label, because the hidden column
            // before it still counts as item 2.
            CControlUI* hit = list->FindControl([](CControlUI* ctl, LPVOID) -> CControlUI* { return ctl; },
                                                &pt, UIFIND_VISIBLE | UIFIND_HITTEST);
            EXPECT_EQ(hit, static_cast<CContainerUI*>(list->GetItemAt(3))->GetItemAt(3)) << c.label;
        }
    }
}

TEST_F(DuiLayout, ListScrollRangeFollowsItsRows) {
    struct Case {
        int rows;
        // The rows' height less the view's 200, and never below zero: 5 x 30 = 150 fits, 10 x 30 =
        // 300 leaves 100, and 20 x 30 = 600 leaves 400.
        int range;
    } cases[] = {{5, 0}, {10, 100}, {20, 400}};
    for (const Case& c : cases) {
        std::wstring xml = L"<List vscrollbar='true'>";
        for (int i = 0; i < c.rows; ++i) xml += L"<ListContainerElement height='30'/>";
        xml += L"</List>";
        CContainerUI* list = build(xml, RECT{0, 0, 100, 200});
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetScrollRange().cy, c.range) << c.rows;
        // 1000 is more than the largest range here, so the position must be cut back to c.range.
        // With ten rows, row 0 then sits at -100.
        list->SetScrollPos(SIZE{0, 1000});
        EXPECT_EQ(list->GetScrollPos().cy, c.range) << "the position stays within the range";
        if (c.range > 0) {
            EXPECT_EQ(list->GetItemAt(0)->GetPos().top, -c.range) << "rows move with the position";
        }
    }
}
