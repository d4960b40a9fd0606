// The registration point of the sign-in host, with its headless stand-in.
#include "SignInHost.h"

#include <atomic>

namespace {

// Its null login window makes LoginManager::prepareWindow answer NoWindow, so a waiting callback
// gets "success" false.
class HeadlessSignIn : public SignInHost {
public:
    CVGatuCallBack* newDailySignInHandler(HWND, const std::wstring&) override { return nullptr; }
    void updateDumpDirPrefix(const std::string&) override {}
    HWND miniModeWindow() override { return nullptr; }
    std::unique_ptr<LoginWindow> newLoginWindow() override { return nullptr; }
};

std::atomic<SignInHost*> registeredHost{nullptr};

}  // namespace

// The pointer is loaded once, so the null test and the returned reference concern the same host
// even while another thread registers one.
SignInHost& signInHost() {
    static HeadlessSignIn headless;
    SignInHost* host = registeredHost.load();
    return host ? *host : headless;
}

void setSignInHost(SignInHost* host) { registeredHost.store(host); }
