// The common drop-down list: filling rows, opening at a point, and sending the chosen text to the owner.
#include "CommonPopWindow.h"

#include <algorithm>
#include <cwchar>

#include "CVThreadPool.h"
#include "CommonPopItem.h"
#include "TextUtils.h"

using namespace DuiLib;

namespace {
// Keeps one reusable drop-down window that hides, instead of closing, after a choice or a loss of
// focus. The order of use is create, then setItems or setItemsFromMap, which replace the rows,
// then popupAt, which shows nothing while the list is empty. A click on a row reaches onItemClick,
// which queues its text for the main thread and hides the window. The object can outlive its
// window, so OnFinalMessage nulls m_list, and filling or opening the list checks that pointer
// first.
constexpr DWORD kPopStyle =
    0x96C80000;  // WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU
constexpr int kDefaultMaxHeight = 200;
constexpr DWORD kAccent = 0xFFFF410F;
constexpr DWORD kWhite = 0xFFFFFFFF;
}  // namespace

std::shared_ptr<CommonPopWindow> CommonPopWindow::create(HWND ownerWindow, ChoiceHandler onChoice) {
    std::shared_ptr<CommonPopWindow> window(new CommonPopWindow);
    window->m_onChoice = std::move(onChoice);
    if (window->Create(ownerWindow, L"CommonPopWindow", kPopStyle, WS_EX_TOOLWINDOW, CW_USEDEFAULT,
                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT) == nullptr)
        return nullptr;
    return window;
}

CommonPopWindow::~CommonPopWindow() {
    // The last owner let go while the window still exists: it goes now (its final message finds the
    // object still whole).
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
    // Deleted only after DestroyWindow, because the final message still uses the shadow to take it
    // off the paint manager's filters.
    delete m_shadow;
}

void CommonPopWindow::InitWindow() {
    m_list = static_cast<CListUI*>(m_PaintManager.FindControl(L"country_code_list"));
    if (m_list != nullptr) {
        m_list->SetItemFont(1);
        m_list->SetSelectedItemBkColor(kWhite);
        m_list->SetDelayedDestroy(false);
        m_list->SetHotItemBkColor(kAccent);
    }
    m_shadow = new CWndShadow;
    m_shadow->Create(m_hWnd);
    m_shadow->SetImage(L"image\\login\\num_shadow.png");
    m_shadow->SetShadowCorner({7, 6, 7, 6});
    m_shadow->SetHoleOffset({0, 0, 0, 0});
}

void CommonPopWindow::OnFinalMessage(HWND window) {
    // The object stays with its owners' shared pointers; only the window is gone.
    if (m_shadow != nullptr) m_PaintManager.RemoveMessageFilter(m_shadow);
    WindowImplBase::OnFinalMessage(window);
    m_list = nullptr;
}

CControlUI* CommonPopWindow::CreateControl(const wchar_t* className) {
    // makeRow passes this window to the builder as its callback, which is how a CommonPopItem tag
    // in the row's skin becomes the program's own class. Null means the name is not known here.
    if (wcscasecmp(className, L"CommonPopItem") == 0) return new CommonPopItem;
    return nullptr;
}

bool CommonPopWindow::clearRows() {
    if (m_list == nullptr) return false;
    m_list->SetDelayedDestroy(false);
    m_list->RemoveAll();
    return true;
}

CControlUI* CommonPopWindow::makeRow(const std::wstring& text, bool marked) {
    CDialogBuilder builder;
    CControlUI* control = builder.Create(L"xml\\common_pop_item.xml", nullptr, this, &m_PaintManager);
    auto* row = dynamic_cast<CommonPopItem*>(control);
    // Covers a skin that could not be built, where control is null and delete does nothing, and a
    // root of another type, which no list owns yet.
    if (row == nullptr) {
        delete control;
        return nullptr;
    }
    row->findParts();
    if (row->itemText() != nullptr) row->itemText()->SetText(text.c_str());
    if (marked) {
        // m_width is the row width that setItems puts in place for the length of its loop. A width
        // of 200 leaves 170 for the text and 30 for the check mark.
        if (row->itemText() != nullptr) row->itemText()->SetFixedWidth(m_width - 30);
        if (row->tailLogo() != nullptr) row->tailLogo()->SetVisible(true);
    }
    return row;
}

void CommonPopWindow::setItems(const std::vector<std::wstring>& texts, int selectedIndex,
                               const std::wstring& selectedText, int width) {
    if (!clearRows()) return;
    const int previous = m_width;
    m_width = width;
    for (size_t i = 0; i < texts.size(); ++i) {
        // Either test is enough, so an index and a text that name different rows mark both, and
        // repeated texts are all marked. A negative index matches no row and leaves the choice to
        // the text.
        const bool marked = static_cast<int>(i) == selectedIndex || texts[i] == selectedText;
        CControlUI* row = makeRow(texts[i], marked);
        if (row == nullptr) continue;
        row->SetFixedWidth(width);
        m_list->Add(row);
    }
    // The width given here only shapes these rows; popupAt sets the window's.
    m_width = previous;
}

void CommonPopWindow::setItemsFromMap(const std::map<std::string, std::string>& items,
                                      const std::wstring& selectedValue) {
    if (!clearRows()) return;
    m_items = items;
    for (const auto& [key, value] : m_items) {
        // Names and codes stay UTF-8 end to end: no code page can lose them.
        const std::wstring wideValue = utf8ToWString(value);
        // The row shows key and value joined, and that joined text is what a choice reports:
        // "France" and "+33" give "France+33". The mark is decided by the value alone.
        CControlUI* row = makeRow(utf8ToWString(key) + wideValue, wideValue == selectedValue);
        if (row != nullptr) m_list->Add(row);
    }
}

void CommonPopWindow::popupAt(POINT point, HWND ownerWindow, int width, int maxHeight) {
    m_ownerWindow = ownerWindow;
    m_width = width;
    if (m_list == nullptr || m_list->GetCount() == 0) return;
    m_list->SetFixedWidth(width);
    const RECT padding = m_list->GetPadding();
    const int w = m_list->GetFixedWidth() + padding.left + padding.right;
    // The first row's height stands for all of them, so the rows need equal heights. Ten rows of
    // 30 without padding make 300, which the default limit cuts to 200; scaling comes after the
    // limit.
    const int h =
        std::min(m_list->GetItemAt(0)->GetFixedHeight() * m_list->GetCount() + padding.top + padding.bottom,
                 maxHeight > 0 ? maxHeight : kDefaultMaxHeight);
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, point.x, point.y, CControlUI::Scale(w), CControlUI::Scale(h),
                   SWP_SHOWWINDOW | SWP_NOACTIVATE);
    m_list->SelectItem(-1, false, true);
    // This call takes the focus, unlike the one above. Without it the window would get no
    // WM_KILLFOCUS when the user clicks elsewhere, and the list would stay open.
    ShowWindow(true, true);
}

void CommonPopWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK)
        OnClick(msg);
    else if (msg.sType == DUI_MSGTYPE_ITEMCLICK)
        onItemClick(msg);
}

void CommonPopWindow::OnClick(TNotifyUI&) {}

void CommonPopWindow::onItemClick(TNotifyUI& msg) {
    auto* row = msg.pSender != nullptr ? dynamic_cast<CommonPopItem*>(msg.pSender) : nullptr;
    if (row != nullptr && row->itemText() != nullptr && !row->itemText()->GetText().IsEmpty()) {
        // The task may run after this object is gone, so it tests the weak pointer before it
        // touches m_onChoice. The text is copied now because the row may have been replaced by
        // then.
        std::weak_ptr<bool> alive = m_alive;
        runOnThread(mainThreadId(), [this, alive, text = std::wstring(row->itemText()->GetText().GetData())] {
            if (!alive.expired() && m_onChoice) m_onChoice(text);
        });
    }
    ::ShowWindow(m_hWnd, SW_HIDE);
}

LRESULT CommonPopWindow::OnKillFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    ::ShowWindow(m_hWnd, SW_HIDE);
    bHandled = TRUE;
    return 0;
}
