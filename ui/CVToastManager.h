// The main window's toasts: one toast window, made on the first toast and reused; a new toast replaces
// the shown text and shows it for the full time again. The owner hides it when its timer 2028 fires.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "HeldWindow.h"
#include "ToastWindow.h"
#include "WinMessages.h"

class CVToastManager {
public:
    static constexpr UINT_PTR kTimerId = 2028;

    explicit CVToastManager(HWND owner, UINT showMs = 2000);
    ~CVToastManager();
    CVToastManager(const CVToastManager&) = delete;
    CVToastManager& operator=(const CVToastManager&) = delete;

    void show(const std::wstring& text);
    void hide();
    HWND toastWindow() const;

private:
    HWND m_owner;
    UINT m_showMs;
    HeldWindow<ToastWindow> m_window;
};
