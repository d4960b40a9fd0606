// The confirm frame's three faces: confirming the removal of downloads, a download tip, import progress.
#include "ConfirmFrame.h"

#include <algorithm>
#include <string>

using namespace DuiLib;

namespace {
// Runs a dialog window whose type picks the panel it shows, and keeps the life of the window apart
// from that of the object. InitWindow makes the shadow for a new window, and OnFinalMessage takes
// it down together with the label pointers that setType looked up. There, m_closedByOwner decides
// whether the importer is told of the closing. The OK buttons and Enter meet in confirm(), which
// posts to the owner only for type 0. setType has to run after Create, since it searches the
// loaded skin, and before setProgress, which does nothing without both labels.
constexpr int kMaxPathWidth = 430;
constexpr DWORD kButtonHot = 0xFFEA3B0D;
constexpr DWORD kButtonNormal = 0xFFFF410F;

// Sizes a label to its text, at most `limit` pixels wide (0: no limit).
void fitToText(CLabelUI* label, int limit) {
    // A width fixed by an earlier call is cleared first, so that the estimate comes from the new
    // text.
    label->SetFixedWidth(0);
    const bool autoWidth = label->GetAutoCalcWidth();
    label->SetAutoCalcWidth(true);
    int width = label->EstimateSize({9999, 9999}).cx;
    label->SetAutoCalcWidth(autoWidth);
    // With a limit of 430, a text 600 pixels wide gets 430 and one of 200 keeps 200; with limit 0
    // both keep their own width.
    if (limit > 0) width = std::min(width, limit);
    label->SetFixedWidth(width);
}

// Needs both panels: if the skin lacks one, neither changes, so the visible panel is not hidden
// without a replacement.
void switchPanels(CControlUI* shown, CControlUI* hidden) {
    if (shown == nullptr || hidden == nullptr) return;
    shown->SetVisible(true);
    hidden->SetVisible(false);
}
}  // namespace

ConfirmFrame::~ConfirmFrame() { delete m_shadow; }

LPCTSTR ConfirmFrame::GetWindowClassName() const { return L"CorvoModelFrame"; }
UINT ConfirmFrame::GetClassStyle() const { return CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS; }
CDuiString ConfirmFrame::GetSkinFolder() { return L""; }
CDuiString ConfirmFrame::GetSkinFile() { return L"xml\\confirm_frame.xml"; }

void ConfirmFrame::InitWindow() {
    m_shadow = new CWndShadow;
    m_shadow->Create(m_hWnd);
    m_shadow->SetImage(L"image\\confirm_shadow.png");
    m_shadow->SetShadowCorner({19, 13, 19, 26});
}

std::shared_ptr<CVImportProgressView> ConfirmFrame::makeImportProgress(HWND parent,
                                                                       std::function<void()> closedByUser) {
    // The raw pointer serves the setup only. The shared pointer below owns the object, so the
    // early return after a failed Create frees it too.
    auto* frame = new ConfirmFrame;
    // The importer lets go on the main thread, possibly before a close it asked for has arrived.
    std::shared_ptr<ConfirmFrame> view(frame, [](ConfirmFrame* gone) {
        // DestroyWindow works at once, so OnFinalMessage has run before the delete. The flag is
        // set first because OnFinalMessage reads it, and closedByUser must stay silent when the
        // importer lets go.
        if (::IsWindow(gone->GetHWND())) {
            gone->m_closedByOwner = true;
            ::DestroyWindow(gone->GetHWND());
        }
        delete gone;
    });
    if (frame->Create(parent, L"CVImport_Confirm", 0x10CF0000, 0x100) == nullptr) return nullptr;
    // Set only once the window exists, so a failed creation never reports a closing by the user.
    frame->m_closedByUser = std::move(closedByUser);
    frame->setType(parent, 2);
    frame->CenterWindow();
    frame->ShowWindow(true, true);
    return view;
}

void ConfirmFrame::close() {
    // Set before the close is asked for, so that OnFinalMessage finds it whenever the close
    // arrives.
    m_closedByOwner = true;
    Close(1);
}

void ConfirmFrame::OnFinalMessage(HWND window) {
    // Closed by the user (a button, Enter, the window manager): the importer forgets the window.
    if (!m_closedByOwner && m_closedByUser) {
        // Moved to a local so that it runs at most once and stays alive until it returns, whatever
        // happens to the member meanwhile.
        std::function<void()> notify = std::move(m_closedByUser);
        m_closedByUser = nullptr;
        notify();
    }
    // The window is gone, so the shadow cannot unhook itself: the object may be shown again.
    if (m_shadow != nullptr) m_PaintManager.RemoveMessageFilter(m_shadow);
    delete m_shadow;
    m_shadow = nullptr;
    // A progress report that comes after the window has ended finds null labels and returns.
    m_num = nullptr;
    m_path = nullptr;
    WindowImplBase::OnFinalMessage(window);
}

void ConfirmFrame::setType(HWND owner, int type) {
    // Lets confirm() act again when the same object is shown another time.
    m_confirmed = false;
    CControlUI* confirmPanel = m_PaintManager.FindControl(L"music_confirm");
    CControlUI* downloadTip = m_PaintManager.FindControl(L"download_tip");
    CControlUI* importTip = m_PaintManager.FindControl(L"import_tip");
    m_num = static_cast<CLabelUI*>(m_PaintManager.FindControl(L"confirm_text_num"));
    m_path = static_cast<CLabelUI*>(m_PaintManager.FindControl(L"confirm_text_path"));
    // Without an owner the labels are still found, but the type, the panels and the former owner
    // stay as they were.
    if (owner == nullptr) return;
    m_type = type;
    if (type == 0) switchPanels(confirmPanel, downloadTip);
    if (type == 1) switchPanels(downloadTip, confirmPanel);
    if (type == 2) switchPanels(importTip, confirmPanel);
    m_owner = owner;
}

void ConfirmFrame::setProgress(int total, int done, const std::wstring& path) {
    if (m_num == nullptr || m_path == nullptr) return;
    // The finished count comes first: done 3 of total 20 shows as "3/20".
    m_num->SetText((std::to_wstring(done) + L"/" + std::to_wstring(total)).c_str());
    fitToText(m_num, 0);
    m_path->SetText(path.c_str());
    fitToText(m_path, kMaxPathWidth);
}

void ConfirmFrame::confirm() {
    // Enter pressed again before the close arrives must not remove the downloads twice.
    if (m_confirmed) return;
    m_confirmed = true;
    // Only type 0 has something to tell the owner; the other types just close. The message is
    // posted, so the owner acts on it after this call has returned.
    if (m_type == 0 && m_owner != nullptr) ::PostMessageW(m_owner, kConfirmedMessage, 0, 0);
    Close(1);
}

LRESULT ConfirmFrame::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_KEYDOWN && wParam == VK_RETURN) confirm();
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void ConfirmFrame::Notify(TNotifyUI& msg) {
    if (msg.sType != L"click") {
        WindowImplBase::Notify(msg);
        return;
    }
    // A notification without a sender gets an empty name, which matches no button below.
    const CDuiString name = msg.pSender != nullptr ? msg.pSender->GetName() : CDuiString();
    if (name == L"confirm_close_btn" || name == L"download_cancel_btn" ||
        name == L"cannot_download_cancel_btn")
        Close(1);
    else if (name == L"donwnload_ok_btn" || name == L"cannot_download_ok_btn")
        confirm();
}

LRESULT ConfirmFrame::OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    const POINT cursor{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    for (const wchar_t* name : {L"donwnload_ok_btn", L"download_cancel_btn", L"cannot_download_cancel_btn",
                                L"cannot_download_ok_btn"}) {
        CControlUI* button = m_PaintManager.FindControl(name);
        if (button == nullptr || !button->IsEnabled()) continue;
        // Worked out anew on each mouse move, so a button the cursor has left returns to its
        // normal colour at the next move inside the window.
        button->SetBkColor(PtInRect(&button->GetPos(), cursor) ? kButtonHot : kButtonNormal);
    }
    return WindowImplBase::OnMouseMove(uMsg, wParam, lParam, bHandled);
}
