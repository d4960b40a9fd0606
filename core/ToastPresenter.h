// How any layer shows the user a short message: the main window's toast. The main window registers
// itself at start-up; until then, and in programs without it, the text only goes to the log.
#pragma once

#include <string>

class ToastPresenter {
public:
    virtual ~ToastPresenter() = default;
    // Any thread may ask: the window copies the text and shows it on the main thread.
    virtual void postToast(const std::wstring& text);
    // Shows the text now; main thread only.
    virtual void showToast(const std::wstring& text);
};

// The registered presenter, or the stand-in that logs. Any thread may ask.
ToastPresenter& toastPresenter();
// Registers the presenter (null restores the stand-in). The caller keeps ownership.
void setToastPresenter(ToastPresenter* presenter);
