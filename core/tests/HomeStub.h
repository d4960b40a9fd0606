// Main-window stand-ins for tests of the layers below the shell: HomeStub answers every operation the
// main window must provide with nothing, and ToastHome also records the toasts it is asked to show.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CorvoHomeDelegate.h"

namespace corvo_test {

class HomeStub : public CorvoHomeDelegate {
public:
    HWND GetHWND() override { return nullptr; }
    std::wstring getModuleFileName() override { return L"/nonexistent/CorvoPC"; }
    std::string getResourcePath() override { return "/nonexistent/res/"; }
    void toggleFavorite() override {}
    bool showDesktopLyric(bool) override { return false; }
    void toggleMainWindow() override {}
};

class ToastHome : public HomeStub {
public:
    // Toasts posted from any thread.
    void postToast(const std::wstring& text) override {
        std::lock_guard hold(mutex_);
        toasts_.push_back(text);
    }
    std::vector<std::wstring> toasts() {
        std::lock_guard hold(mutex_);
        return toasts_;
    }
    // Toasts shown at once (main thread), apart from the posted ones.
    void showToast(const std::wstring& text) override {
        std::lock_guard hold(mutex_);
        shown_.push_back(text);
    }
    std::vector<std::wstring> shown() {
        std::lock_guard hold(mutex_);
        return shown_;
    }

private:
    std::mutex mutex_;
    std::vector<std::wstring> toasts_;
    std::vector<std::wstring> shown_;
};

}  // namespace corvo_test
