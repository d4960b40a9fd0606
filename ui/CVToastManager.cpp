// Showing the main window's one toast window, made on first use.
#include "CVToastManager.h"

#include "FileLogger.h"
#include "ToastWindow.h"

namespace {
constexpr DWORD kToastStyle = 0x10CF0000;
constexpr DWORD kToastExStyle = WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
}  // namespace

CVToastManager::CVToastManager(HWND owner, UINT showMs) : m_owner(owner), m_showMs(showMs) {}

CVToastManager::~CVToastManager() { m_window.reset(); }

HWND CVToastManager::toastWindow() const { return m_window.window(); }

void CVToastManager::show(const std::wstring& text) {
    if (!m_window) {
        // The first toast, or the one before ended (the window manager closed it): a new window.
        auto window = std::make_shared<ToastWindow>();
        if (window->Create(m_owner, L"Corvo Toast", kToastStyle, kToastExStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT) == nullptr)
            return;
        m_window.hold(std::move(window));
    }
    // What the user was told stays in the log.
    logWString(L"Toast: " + text);
    m_window->setToastText(text);
    m_window->CenterWindow();
    m_window->ShowWindow(true, true);
    ::KillTimer(m_owner, kTimerId);
    ::SetTimer(m_owner, kTimerId, m_showMs, nullptr);
}

void CVToastManager::hide() {
    if (m_window) m_window->ShowWindow(false);
}
