// The gateway service and the remote-login interfaces as a host reaches them: through the shared library
// only.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CacheStore.h"
#include "GatuConfig.h"
#include "GatuRequest.h"
#include "GatuResponse.h"
#include "GatuService.h"
#include "IMultiAccountRemoteLogin.h"
#include "RemoteLogin.h"

namespace {

// A host's multi-account login: supplies the account forms only.
class HostLogin : public IMultiAccountRemoteLogin {
public:
    // Each override notes the account it was called with, so the test can see what the library
    // passed on; the listener is ignored.
    void login(std::string account, OnLoginListener*) const override { accounts.push_back(account); }
    bool isSessionValid(std::string account) const override {
        accounts.push_back(account);
        return true;
    }
    bool isLogining(std::string account) const override {
        accounts.push_back(account);
        return false;
    }
    LoginContext* getLoginContext(std::string account) const override {
        accounts.push_back(account);
        return nullptr;
    }
    // Mutable because the overrides that append to it are const.
    mutable std::vector<std::string> accounts;
};

// A host's cache store compiles against the exported interface.
class HostStore : public CacheStore {
public:
    CacheEntry* get(std::string, std::string) override { return nullptr; }
    bool put(std::string, std::string, CacheEntry*) override { return false; }
};

TEST(GatuServiceExport, TheLibrarysAccountLessFormsStandForTheEmptyAccount) {
    // Static because the library is handed its address, which must stay valid after the test
    // returns.
    static HostLogin host;
    RemoteLogin::setLoginImpl(&host);
    // HostLogin's overrides hide the account-less overloads of the same names, so these are called
    // through the base interface. The results below are HostLogin's own answers passed back.
    const IRemoteLogin& plain = host;
    plain.login(nullptr);
    EXPECT_TRUE(plain.isSessionValid());
    EXPECT_FALSE(plain.isLogining());
    EXPECT_EQ(plain.getLoginContext(), nullptr);
    EXPECT_EQ(host.accounts, (std::vector<std::string>{"", "", "", ""}));
}

TEST(GatuServiceExport, TheServiceRefusesARequestWithoutApplicationKey) {
    static HostStore store;
    GatuConfig* config = GatuConfig::GetInstance();
    std::string savedKey = config->appKey;
    // The empty key is what both sends are refused for. The configuration is shared by the whole
    // process, so the old key is put back at the end.
    config->appKey.clear();
    config->cacheStore = &store;
    GatuService* service = GatuService::GetInstance();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service, GatuService::GetInstance());
    // SendAsync returns the refusal as a number, while Send still yields a response, owned by the
    // caller, with the code as text.
    EXPECT_EQ(service->SendAsync(GatuRequest::Create("a.b", "1.0")), -2);
    std::unique_ptr<GatuResponse> response(service->Send(GatuRequest::Create("a.b", "1.0")));
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->GetRetInfo()->code, "-2");
    EXPECT_NE(response->GetRequest(), nullptr);
    // No expectation follows: the call only has to return.
    service->CancelById(-1);
    config->appKey = savedKey;
    config->cacheStore = nullptr;
}

}  // namespace
