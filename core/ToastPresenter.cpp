// The registration point of toasts, with the stand-in that only logs the text.
#include "ToastPresenter.h"

#include <atomic>

#include "FileLogger.h"

namespace {

std::atomic<ToastPresenter*> registered{nullptr};

}  // namespace

void ToastPresenter::postToast(const std::wstring& text) { logWString(L"Toast: " + text); }
void ToastPresenter::showToast(const std::wstring& text) { logWString(L"Toast: " + text); }

ToastPresenter& toastPresenter() {
    static ToastPresenter headless;
    ToastPresenter* presenter = registered.load();
    return presenter ? *presenter : headless;
}

void setToastPresenter(ToastPresenter* presenter) { registered.store(presenter); }
