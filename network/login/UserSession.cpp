// The registration point of the user session, with the stand-in where nobody is signed in.
#include "UserSession.h"

#include <atomic>
#include <mutex>

namespace {

// Keeps the user id, so that a sign-in without a user centre still counts as signed in.
class HeadlessSession : public UserSession {
public:
    std::string getUserIdOrEmpty() override {
        std::lock_guard hold(lock_);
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

private:
    std::mutex lock_;
    std::string userId_;  // guarded by lock_
};

std::atomic<UserSession*> registeredSession{nullptr};

}  // namespace

UserSession& userSession() {
    static HeadlessSession headless;
    UserSession* session = registeredSession.load();
    return session ? *session : headless;
}

void setUserSession(UserSession* session) { registeredSession.store(session); }
