// Receives the end of one account's login: records the new session and resends or drops the requests
// of the account that waited for it.
#pragma once

#include <string>

#include "OnLoginListener.h"

class LoginHandler : public OnLoginListener {
public:
    // The account's handler ("" is "Default"), made on first use; handlers live until the process ends.
    static LoginHandler* forAccount(std::string account);

    void onLoginSuccess() override;
    void onLoginFail() override;
    void onLoginCancel() override;

    const std::string account;

private:
    explicit LoginHandler(std::string account);
    // Registers the context's session again when it is the one already recorded, so that the user id
    // recorded with it is the context's.
    void updateSessionInfo();
};
