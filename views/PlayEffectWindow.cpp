// The sound-effect pop-up: placing it above its button, applying a chosen preset, reporting lost focus.
#include "PlayEffectWindow.h"

#include <cwchar>
#include <string>

#include "EffectPopListItem.h"
#include "SettingSaveWatch.h"
#include "UserSettings.h"
#include "effect/EffectManager.h"
#include "effect/ReverbPreset.h"

using namespace DuiLib;

// Builds a topmost pop-up with one row per reverb preset, centres it above a button and applies
// the preset of a clicked row. popup() creates the window, during which InitWindow makes the
// shadow and fills the list, and then shows and places it. Each row carries its preset number in
// its tag, which the click handler reads back. Lost focus is only posted to the owner, which
// decides what happens to the window. OnFinalMessage takes the shadow out of the paint manager's
// filters before the shadow is freed.
PlayEffectWindow::~PlayEffectWindow() { m_shadow.reset(); }

std::shared_ptr<PlayEffectWindow> PlayEffectWindow::popup(CControlUI* button, HWND owner) {
    auto window = std::make_shared<PlayEffectWindow>();
    if (window->Create(owner, L"EffectWnd", kStyle, kExStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                       CW_USEDEFAULT) == nullptr)
        return nullptr;
    // Shown with the focus, since the owner is told to act only when that focus is lost.
    window->ShowWindow(true, true);
    // Set after showing, so a focus change during creation finds no owner and posts nothing.
    window->m_owner = owner;
    window->place(button, owner);
    return window;
}

void PlayEffectWindow::placeAbove(PlayEffectWindow* window, CControlUI* button, HWND owner) {
    if (window != nullptr) window->place(button, owner);
}

void PlayEffectWindow::place(CControlUI* button, HWND owner) {
    if (button == nullptr || owner == nullptr) return;
    const RECT rect = button->GetPos();
    RECT mine{};
    ::GetWindowRect(m_hWnd, &mine);
    // The button's position is in the owner's client coordinates, while SetWindowPos needs screen
    // coordinates for a pop-up.
    POINT corner{rect.left, rect.top};
    ::ClientToScreen(owner, &corner);
    const int width = mine.right - mine.left;
    const int height = mine.bottom - mine.top;
    // With the button at screen (600, 900) and 40 wide, a pop-up of 180 by 400 goes to x = 600 +
    // 20 - 90 = 530 and y = 900 - 400 - 10 = 490.
    const int x = corner.x + (rect.right - rect.left) / 2 - width / 2;
    const int y = corner.y - height - 10;
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

void PlayEffectWindow::InitWindow() {
    m_list = dynamic_cast<CListUI*>(m_PaintManager.FindControl(L"EnvEffctList"));
    m_shadow = std::make_unique<CWndShadow>();
    m_shadow->Create(m_hWnd);
    m_shadow->SetImage(L"image\\effect\\effect_shadow.png");
    m_shadow->SetShadowCorner({8, 8, 8, 8});
    m_shadow->SetHoleOffset({0, 0, 0, 0});
    if (m_list == nullptr) return;
    m_list->SetItemFont(4);
    m_list->SetHotItemBkColor(0xFFFF410F);
    m_list->SetSelectedItemBkColor(0xFFFFFFFF);
    m_list->SetHotItemTextColor(0xFFFFFFFF);
    m_list->SetSelectedItemTextColor(0xFF4A4A4A);
    const int current = readPlayEffectValue();
    for (int i = 0; i < static_cast<int>(kReverbPresetCount); ++i) {
        CDialogBuilder builder;
        CControlUI* control = builder.Create(L"xml\\effect_list_item.xml", nullptr, this, &m_PaintManager);
        auto* row = dynamic_cast<EffectPopListItem*>(control);
        // The layout gave no control or one of another class: it is deleted, as no list owns it
        // yet, and the preset gets no row.
        if (row == nullptr) {
            delete control;
            continue;
        }
        // onItemClick relies on this prefix to recognise a preset row and on the tag for its
        // number.
        row->SetName((L"Reverb_" + std::to_wstring(i)).c_str());
        row->SetTag(static_cast<UINT_PTR>(i));
        row->SetFixedWidth(160);
        row->setPreset(i, current);
        m_list->Add(row);
    }
    // The stored value may lie outside the list; then no row is selected.
    if (current >= 0 && current < m_list->GetCount()) m_list->SelectItem(current, false, true);
}

CControlUI* PlayEffectWindow::CreateControl(LPCTSTR className) {
    if (wcscasecmp(className, L"EffectItem") == 0) return new EffectPopListItem;
    return nullptr;
}

void PlayEffectWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK)
        OnClick(msg);
    else if (msg.sType == DUI_MSGTYPE_ITEMCLICK)
        onItemClick(msg);
}

void PlayEffectWindow::onItemClick(TNotifyUI& msg) {
    auto* clicked = dynamic_cast<EffectPopListItem*>(msg.pSender);
    if (clicked == nullptr || m_list == nullptr) return;
    const std::wstring name = clicked->GetName().GetData();
    if (clicked->text() != nullptr) clicked->text()->SetTextColor(EffectPopListItem::kWhite);
    const int selected = m_list->GetCurSel();
    // The row selected so far loses its selected look, unless it is the clicked one, whose text
    // has just turned white.
    if (selected >= 0 && selected < m_list->GetCount())
        if (auto* previous = dynamic_cast<EffectPopListItem*>(m_list->GetItemAt(selected)))
            if (previous != clicked) previous->showUnselected();
    // Rows without the prefix change colour but apply nothing.
    if (name.find(L"Reverb_") == std::wstring::npos) return;
    const int preset = static_cast<int>(clicked->GetTag());
    EffectManager* effects = EffectManager::GetInstance();
    effects->init();
    effects->setReverbPreset(static_cast<int16_t>(preset));
    // The preset is kept for the next start: one that is not is told.
    SettingSaveWatch watch;
    // Has to run while the watch above is in scope.
    writePlayEffectValue(preset);
}

LRESULT PlayEffectWindow::OnKillFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    // Left unhandled so that the default focus processing still runs.
    bHandled = FALSE;
    // Posted, not sent: the owner reacts after this handler has returned, so it may then hide or
    // destroy the window.
    if (m_owner != nullptr) ::PostMessageW(m_owner, kMsgFocusLost, 0, 0);
    return 0;
}

void PlayEffectWindow::OnFinalMessage(HWND window) {
    if (m_shadow) m_PaintManager.RemoveMessageFilter(m_shadow.get());
    WindowImplBase::OnFinalMessage(window);
    // The holder owns this object: it is not deleted here.
}
