// The gallery window.
#include "GalleryWindow.h"

#include "TestPaths.h"

namespace dui::test {

void GalleryWindow::UseGalleryResources() {
    DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(DUI_GALLERY_REL).c_str());
}

void GalleryWindow::Notify(DuiLib::TNotifyUI& msg) {
    // Copies the type and the sender's name, so an entry stays readable after the control is gone.
    // A missing sender is stored as an empty name.
    seen.push_back(
        Seen{msg.sType, msg.pSender ? std::wstring(msg.pSender->GetName()) : L"", msg.wParam, msg.lParam});
    WindowImplBase::Notify(msg);
}

void GalleryWindow::OnFinalMessage(HWND window) {
    WindowImplBase::OnFinalMessage(window);
    finalMessage = true;
    // For windows made with new only. The flag is set first because no member may be touched after
    // the delete.
    if (deleteOnFinal) {
        if (deletedFlag) *deletedFlag = true;
        delete this;
    }
}

std::vector<std::wstring> GalleryWindow::types() const {
    std::vector<std::wstring> out;
    for (const Seen& s : seen) out.push_back(s.type);
    return out;
}

size_t GalleryWindow::count(const std::wstring& type, const std::wstring& sender) const {
    size_t n = 0;
    // Each match adds one; an empty sender accepts notifications from anyone.
    for (const Seen& s : seen) n += s.type == type && (sender.empty() || s.sender == sender);
    return n;
}

HWND GalleryWindow::open(HWND owner, DWORD style, DWORD exStyle) {
    HWND w = Create(owner, L"Gallery", style, exStyle, 0, 0, 0, 0);
    if (w) {
        // Lays the controls out before the window is shown. On failure the null handle is returned
        // untouched.
        m_PaintManager.UpdateLayout();
        ::ShowWindow(w, SW_SHOW);
    }
    return w;
}

LRESULT GalleryWindow::HandleCustomMessage(UINT uMsg, WPARAM, LPARAM, BOOL& bHandled) {
    if (uMsg == WM_PAINT) ++paints;
    // WM_USER itself is left out. Everything stays unhandled, so recording doesn't swallow
    // messages.
    if (uMsg > WM_USER && uMsg < WM_USER + 0x1000) customMessages.push_back(uMsg);
    bHandled = FALSE;
    return 0;
}

LRESULT GalleryWindow::OnKillFocus(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    killFocusTo.push_back(reinterpret_cast<HWND>(wParam));
    bHandled = FALSE;
    return 0;
}

DuiLib::CControlUI* GalleryWindow::control(const wchar_t* name) { return m_PaintManager.FindControl(name); }

}  // namespace dui::test
