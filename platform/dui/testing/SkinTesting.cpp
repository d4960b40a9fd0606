// Building a skin file for a test, listing the named controls it lacks, and the controls a window cuts.
#include "testing/SkinTesting.h"

#include "WinUtf.h"

namespace dui::testing {

// Builds a skin's control tree, checks it for expected names, and walks a tree that is already
// laid out to report what is cut off. The caller owns the tree that building returns. The cut
// check is a recursion that carries down the rectangle still showing at each level and adds a
// description of each control that fails to one shared list. It reads positions and scroll bars as
// they stand, so layout must have run first.
std::unique_ptr<DuiLib::CControlUI> buildSkin(const wchar_t* file, DuiLib::CPaintManagerUI& manager,
                                              DuiLib::IDialogBuilderCallback* factory) {
    DuiLib::CDialogBuilder builder;
    return std::unique_ptr<DuiLib::CControlUI>(builder.Create(file, nullptr, factory, &manager));
}

// The result keeps the order of `names`, and a missing name listed twice is reported twice.
std::vector<std::string> missingControls(DuiLib::CPaintManagerUI& manager, DuiLib::CControlUI* root,
                                         const std::vector<const wchar_t*>& names) {
    std::vector<std::string> missing;
    for (const wchar_t* name : names)
        if (manager.FindSubControlByName(root, name) == nullptr) missing.push_back(plat::wideToUtf8(name));
    return missing;
}

namespace {

// Asked only about controls laid out with no room. A background colour counts only with a fixed
// width and height, so a coloured filler may collapse unreported.
bool hasSomethingToShow(DuiLib::CControlUI* c) {
    if (!c->GetText().IsEmpty()) return true;
    if (c->GetBkImage() != nullptr && *c->GetBkImage() != 0) return true;
    if (c->GetInterface(L"Button") || c->GetInterface(L"Edit") || c->GetInterface(L"Slider") ||
        c->GetInterface(L"Option"))
        return true;
    return c->GetFixedWidth() > 0 && c->GetFixedHeight() > 0 && c->GetBkColor() != 0;
}

bool scrolls(DuiLib::CControlUI* c) {
    auto* box = static_cast<DuiLib::CContainerUI*>(c->GetInterface(L"Container"));
    if (box == nullptr) return false;
    const DuiLib::CScrollBarUI* v = box->GetVerticalScrollBar();
    const DuiLib::CScrollBarUI* h = box->GetHorizontalScrollBar();
    return (v != nullptr && v->IsVisible()) || (h != nullptr && h->IsVisible());
}

bool textCut(DuiLib::CPaintManagerUI& m, DuiLib::CControlUI* c) {
    auto* label = static_cast<DuiLib::CLabelUI*>(c->GetInterface(L"Label"));
    if (label == nullptr || label->GetText().IsEmpty()) return false;
    const UINT style = label->GetTextStyle();
    // Text that wraps or ends in an ellipsis may be wider than its control.
    if (style & (DuiLib::DT_END_ELLIPSIS | DuiLib::DT_WORDBREAK)) return false;
    const RECT padding = label->GetTextPadding();
    const SIZE text = DuiLib::CRenderEngine::GetTextSize(nullptr, &m, label->GetText().GetData(),
                                                         label->GetFont(), style | DuiLib::DT_SINGLELINE);
    const RECT& r = c->GetPos();
    // Only width counts: a control 100 wide with padding 5 and 5 leaves 90, so text of 90 fits and
    // 91 is cut.
    return text.cx > (r.right - r.left) - padding.left - padding.right;
}

std::string describe(DuiLib::CControlUI* c) {
    std::string what = plat::wideToUtf8(c->GetClass());
    if (!c->GetName().IsEmpty()) what += " \"" + plat::wideToUtf8(c->GetName().GetData()) + "\"";
    if (!c->GetText().IsEmpty()) what += " '" + plat::wideToUtf8(c->GetText().GetData()) + "'";
    const RECT& r = c->GetPos();
    // Edges, not sizes: "10,20-110,50" is 100 wide and 30 high.
    return what + " at " + std::to_string(r.left) + "," + std::to_string(r.top) + "-" +
           std::to_string(r.right) + "," + std::to_string(r.bottom);
}

void findCut(DuiLib::CPaintManagerUI& m, DuiLib::CControlUI* c, RECT holder, std::vector<std::string>& cut) {
    // Hiding a container skips its whole subtree.
    if (!c->IsVisible()) return;
    const RECT& r = c->GetPos();
    RECT inside{};
    // A control from 90 to 110 in a holder ending at 100 intersects to 90-100, which differs from
    // its own rectangle.
    const bool within = IntersectRect(&inside, &r, &holder) && EqualRect(&inside, &r);
    const bool empty = r.right <= r.left || r.bottom <= r.top;
    // Empty rectangles never intersect, so they are judged by content instead.
    if (empty ? hasSomethingToShow(c) : !within || textCut(m, c)) cut.push_back(describe(c));
    auto* box = static_cast<DuiLib::CContainerUI*>(c->GetInterface(L"Container"));
    if (box == nullptr) return;
    RECT next = holder;
    // Inside a scrolling container position no longer matters, but cut text and controls without
    // room still count.
    if (scrolls(c))
        next = RECT{-100000, -100000, 100000, 100000};
    else
        IntersectRect(&next, &holder, &r);
    for (int i = 0; i < box->GetCount(); ++i) findCut(m, box->GetItemAt(i), next, cut);
}

}  // namespace

std::vector<std::string> cutControls(DuiLib::CPaintManagerUI& manager, DuiLib::CControlUI* root,
                                     RECT window) {
    std::vector<std::string> cut;
    if (root != nullptr) findCut(manager, root, window, cut);
    return cut;
}

}  // namespace dui::testing
