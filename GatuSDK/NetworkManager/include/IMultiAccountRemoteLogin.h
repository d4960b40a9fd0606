// A login implementation that keeps one session per account. The host supplies the account forms; the
// library supplies the account-less ones, which stand for the empty account.
#pragma once

#include <string>

#include "IRemoteLogin.h"

class GATU_API IMultiAccountRemoteLogin : public IRemoteLogin {
public:
    // Each calls its account form with an empty account.
    void login(OnLoginListener* listener) const override;
    bool isSessionValid() const override;
    bool isLogining() const override;
    LoginContext* getLoginContext() const override;

    virtual void login(std::string account, OnLoginListener* listener) const = 0;
    virtual bool isSessionValid(std::string account) const = 0;
    virtual bool isLogining(std::string account) const = 0;
    virtual LoginContext* getLoginContext(std::string account) const = 0;

protected:
    ~IMultiAccountRemoteLogin() = default;
};
