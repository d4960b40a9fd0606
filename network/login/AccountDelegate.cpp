#include "AccountDelegate.h"

#include <atomic>
#include <mutex>

namespace {

class HeadlessAccount : public AccountDelegate {
public:
    std::string getUserIdOrEmpty() override {
        std::lock_guard hold(lock_);
        // The copy is made before `hold` unlocks, so the caller's string is independent of later
        // changes.
        return userId_;
    }
    void setUserId(const std::string& userId) override {
        std::lock_guard hold(lock_);
        userId_ = userId;
    }
    void clear() override {
        std::lock_guard hold(lock_);
        userId_.clear();
    }
    void setUserInfo(const rapidjson::Value&) override {}
    void setCollectedCollects(const rapidjson::Value&) override {}
    void setCreatedCollects(const rapidjson::Value&) override {}
    void setFavoriteSongs(std::shared_ptr<std::vector<std::string>>) override {}
    CVGatuCallBack* newDailySignInHandler(HWND, const std::wstring&) override { return nullptr; }
    void updateDumpDirPrefix(const std::string&) override {}
    HWND miniModeWindow() override { return nullptr; }
    std::unique_ptr<LoginWindow> newLoginWindow() override { return nullptr; }

private:
    std::mutex lock_;
    std::string userId_;  // guarded by lock_
};

// Atomic for the pointer alone; it does not keep the delegate alive.
std::atomic<AccountDelegate*> registered{nullptr};

}  // namespace

AccountDelegate& accountDelegate() {
    static HeadlessAccount headless;
    // Loaded once, so the null test and the dereference see the same pointer even if another
    // thread registers in between.
    AccountDelegate* delegate = registered.load();
    return delegate ? *delegate : headless;
}

void setAccountDelegate(AccountDelegate* delegate) { registered.store(delegate); }
