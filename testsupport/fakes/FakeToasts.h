// The toasts the program asked for, recorded: those posted (from any thread) and those shown at once.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ToastPresenter.h"

namespace fakes {

class FakeToasts : public ToastPresenter {
public:
    void postToast(const std::wstring& text) override {
        std::lock_guard hold(lock_);
        posted_.push_back(text);
    }
    void showToast(const std::wstring& text) override {
        std::lock_guard hold(lock_);
        shown_.push_back(text);
    }
    // The posted toasts.
    std::vector<std::wstring> toasts() {
        std::lock_guard hold(lock_);
        return posted_;
    }
    // The posted toasts so far; the record starts again empty.
    std::vector<std::wstring> takeToasts() {
        std::lock_guard hold(lock_);
        return std::exchange(posted_, {});
    }
    std::vector<std::wstring> shown() {
        std::lock_guard hold(lock_);
        return shown_;
    }

private:
    std::mutex lock_;
    std::vector<std::wstring> posted_;  // guarded by lock_
    std::vector<std::wstring> shown_;   // guarded by lock_
};

}  // namespace fakes
