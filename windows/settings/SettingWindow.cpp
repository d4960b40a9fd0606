// The settings window and its view controller, and recording new hot keys.
#include "SettingWindow.h"

#include <algorithm>

#include "CVSettingsCache.h"
#include "HotKeyText.h"
#include "MainWindowKeys.h"
#include "ProgramPaths.h"
#include "SettingHelper.h"
#include "SettingSaveWatch.h"
#include "SystemFacts.h"
#include "WinHotKeys.h"
#include "WinUtf.h"
#include "WindowMessages.h"

using namespace DuiLib;

namespace {

// Carries the settings page's window from creation to teardown and routes its messages. Clicks and
// mouse moves go to the helper, which exists from InitWindow to OnFinalMessage. A "return"
// notification from a hot-key field starts an entry: Notify notes the field and its name,
// onHotKeyInput has the helper check the combination and saveHotKey store it, and a posted
// kMsgHotKeyInputDone ends the entry. The noted field, name and text link these steps, so Notify
// must set the first two before it calls onHotKeyInput.
bool isIn(const std::array<const char*, 8>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

using Setter = void (*)(const HotKeyInfo&);
struct Store {
    const char* name;
    Setter set;
};
// The names must equal the hot-key fields' control names, since saveHotKey finds the setter by
// exact match; a name that is not here stores nothing and reports nothing.
const Store kStores[] = {
    {"play_pause", &CVSettingsCache::setPlayPauseHotKey},
    {"play_pre", &CVSettingsCache::setPlayPreHotKey},
    {"play_next", &CVSettingsCache::setPlayNextHotKey},
    {"play_up", &CVSettingsCache::setPlayUpHotKey},
    {"play_down", &CVSettingsCache::setPlayDownHotKey},
    {"favorite", &CVSettingsCache::setFavoriteHotKey},
    {"open_close_music", &CVSettingsCache::setOpenCloseMusicHotKey},
    {"min_complete", &CVSettingsCache::setMinCompleteHotKey},
    {"global_play_pause", &CVSettingsCache::setGlobalPlayPauseHotKey},
    {"global_play_pre", &CVSettingsCache::setGlobalPlayPreHotKey},
    {"global_play_next", &CVSettingsCache::setGlobalPlayNextHotKey},
    {"global_play_up", &CVSettingsCache::setGlobalPlayUpHotKey},
    {"global_play_down", &CVSettingsCache::setGlobalPlayDownHotKey},
    {"global_favorite", &CVSettingsCache::setGlobalFavoriteHotKey},
    {"global_open_close_music", &CVSettingsCache::setGlobalOpenCloseMusicHotKey},
    {"global_min_complete", &CVSettingsCache::setGlobalMinCompleteHotKey},
};

// The high bit means the key is down as of the message being handled; the low bit is only the
// toggle state.
bool held(int key) { return (::GetKeyState(key) & 0x8000) != 0; }

}  // namespace

UINT SettingWindow::GetClassStyle() const { return CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS; }

LRESULT SettingWindow::OnNcHitTest(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = TRUE;
    return HTCLIENT;
}

void SettingWindow::InitWindow() {
    helper_ = std::make_shared<SettingHelper>(m_hWnd, m_PaintManager);
    helper_->load();
    if (CControlUI* version = m_PaintManager.FindControl(L"current_version")) {
        version->SetText(getFileVersion(programPaths().getModuleFileName()).c_str());
        const SIZE size = CRenderEngine::GetTextSize(
            m_PaintManager.GetPaintDC(), &m_PaintManager, version->GetText().GetData(),
            static_cast<CLabelUI*>(version)->GetFont(), DT_SINGLELINE);
        version->SetFixedWidth(size.cx);
    }
}

LRESULT SettingWindow::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    placeHotKeyColumn(LOWORD(lParam));
    return WindowImplBase::OnSize(uMsg, wParam, lParam, bHandled);
}

void SettingWindow::placeHotKeyColumn(int width) {
    CControlUI* column = m_PaintManager.FindControl(L"hotkey_column");
    CControlUI* page = m_PaintManager.FindControl(L"setting_root");
    if (column == nullptr || page == nullptr) return;
    // A height of zero means the skin's values are not read yet. They are read once, because the
    // lines below overwrite both: reading them again while the column is underneath would add its
    // height at every resize.
    if (pageHeight_ == 0) {
        hotKeyColumnAt_ = column->GetFixedXY();
        pageHeight_ = page->GetFixedHeight();
    }
    // The page's scroll bar takes its part of the width.
    int bar = 0;
    if (auto* scroll = static_cast<CContainerUI*>(m_PaintManager.FindControl(L"setting_scroll")))
        if (CScrollBarUI* vertical = scroll->GetVerticalScrollBar())
            bar = CControlUI::Scale(vertical->GetFixedWidth());
    // With a column at 500 that is 400 wide, a 10-pixel bar and no scaling, a width of 910 still
    // puts it beside the settings and 909 puts it under them.
    const bool beside = width - bar >= CControlUI::Scale(hotKeyColumnAt_.cx + column->GetFixedWidth());
    // Under the other settings it starts at their left margin.
    constexpr int kLeftMargin = 20;
    // Underneath, the column starts where the skin's page ends and the page grows by the column's
    // height, so scrolling can reach its bottom.
    column->SetFixedXY(beside ? hotKeyColumnAt_ : SIZE{kLeftMargin, pageHeight_});
    page->SetFixedHeight(beside ? pageHeight_ : pageHeight_ + column->GetFixedHeight());
}

void SettingWindow::OnFinalMessage(HWND window) {
    // Later mouse moves, notifications and quality changes find no helper and skip it, which is
    // why those methods test the pointer.
    helper_.reset();
    WindowImplBase::OnFinalMessage(window);
}

LRESULT SettingWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == kMsgHotKeyInputDone) {
        onHotKeyInputDone(wParam == 1);
    } else if (uMsg == WM_KEYDOWN && !takingHotKey()) {
        // The main window's local hot keys work while the page has the focus; a key typed into a
        // hot-key field is the new combination being recorded, not a command.
        passKeyToMainWindow(wParam, lParam);
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

bool SettingWindow::takingHotKey() const {
    const CControlUI* focused = m_PaintManager.GetFocus();
    if (focused == nullptr) return false;
    const std::string name = plat::wideToUtf8(focused->GetName().GetData());
    return isIn(SettingHelper::kLocalHotKeys, name) || isIn(SettingHelper::kGlobalHotKeys, name);
}

LRESULT SettingWindow::OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // The casts to short keep coordinates left of or above the window negative: 0xFFFF is -1, not
    // 65535.
    if (helper_)
        helper_->onMouseMove(POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
    return WindowImplBase::OnMouseMove(uMsg, wParam, lParam, bHandled);
}

void SettingWindow::Notify(TNotifyUI& msg) {
    const std::wstring name = msg.pSender ? std::wstring(msg.pSender->GetName().GetData()) : std::wstring();
    if (msg.sType == L"click" || msg.sType == L"itemselect") {
        if (helper_) helper_->onNotify(name);
    } else if (msg.sType == L"return") {
        const std::string field = plat::wideToUtf8(name);
        const bool local = isIn(SettingHelper::kLocalHotKeys, field);
        const bool global = isIn(SettingHelper::kGlobalHotKeys, field);
        if (local || global) {
            hotKeyField_ = static_cast<CEditUI*>(msg.pSender);
            hotKeyName_ = field;
            onHotKeyInput(global, static_cast<int>(msg.wParam));
        }
    }
    WindowImplBase::Notify(msg);
}

void SettingWindow::selectPlayQuality(const std::string& code) {
    if (!helper_) return;
    const wchar_t* name = code == "l"   ? L"normal_quality"
                          : code == "h" ? L"high_quality"
                          : code == "s" ? L"nondestructiv_quality"
                                        : nullptr;
    if (!name) return;
    if (auto* option = static_cast<COptionUI*>(m_PaintManager.FindControl(name)))
        option->Selected(true, true);
}

void SettingWindow::onHotKeyInput(bool isGlobal, int virtualKey) {
    bool ctrl = held(VK_CONTROL);
    bool shift = held(VK_SHIFT);
    bool alt = held(VK_MENU);
    // One held modifier is enough to leave a global key as typed: F6 becomes Ctrl+Alt+F6, but
    // Shift+9 stays Shift+9.
    if (isGlobal && !ctrl && !shift && !alt) ctrl = alt = true;  // a bare key becomes Ctrl+Alt+key
    const HotKeyText text = hotKeyToText(shift, ctrl, alt, virtualKey);
    hotKeyText_ = text.text;
    // An invalid key posts nothing, so the field keeps the focus and the entry goes on; a valid
    // but refused one still posts 0 below, which ends the entry and leaves the old tip.
    if (!text.valid) return;
    bool stored = false;
    if (helper_ && helper_->checkHotKey(hotKeyName_, shift, ctrl, alt, virtualKey)) {
        saveHotKey(shift, ctrl, alt, virtualKey);
        stored = true;
    }
    ::PostMessageW(m_hWnd, kMsgHotKeyInputDone, stored ? 1 : 0, 0);
}

void SettingWindow::saveHotKey(bool shift, bool ctrl, bool alt, int key) {
    // A key's four values are one change: a change the settings file did not take is told once.
    SettingSaveWatch watch;
    // onHotKeyInput comes here only with a combination that passed checkHotKey, so an earlier
    // registration failure recorded for this global key no longer holds.
    if (hotKeyName_.rfind("global_", 0) == 0) CVSettingsCache::removeFailedGlobalHotKey(hotKeyName_);
    for (const Store& store : kStores)
        if (hotKeyName_ == store.name) store.set(HotKeyInfo{shift, ctrl, alt, key});
}

void SettingWindow::onHotKeyInputDone(bool stored) {
    ::SetFocus(m_hWnd);
    // With no focused control takingHotKey turns false, and later keys reach the main window
    // again.
    m_PaintManager.SetFocus(nullptr);
    if (stored && hotKeyField_) {
        hotKeyField_->SetTipValue(hotKeyText_.c_str());
        hotKeyField_->SetText(L"");
    }
}

SettingViewController::~SettingViewController() {
    // The window is destroyed while its object still lives, because OnFinalMessage runs on that
    // object; the parent may already have destroyed the child, hence the IsWindow test.
    if (window_ && ::IsWindow(window_->GetHWND())) ::DestroyWindow(window_->GetHWND());
    delete window_;
}

void SettingViewController::create(HWND parent, int left, int top, int right, int bottom) {
    if (window_) return;
    window_ = new SettingWindow;
    // Create takes a width and a height, so left 200 and right 1000 give 800. On failure the
    // pointer goes back to null, and a later call can try again.
    if (!window_->Create(parent, L"SettingWindow", WS_CHILD | WS_VISIBLE, 0, left, top, right - left,
                         bottom - top)) {
        delete window_;
        window_ = nullptr;
        return;
    }
    setView(window_);
}

void SettingViewController::runScript(const std::string& text) {
    if (window_ && ::IsWindow(window_->GetHWND())) window_->selectPlayQuality(text);
}
