// The library's side of remote login: asks the installed implementation about an account's session and
// starts logins, whose outcome reaches the account's LoginHandler.
#pragma once

#include <string>

#include "GatuExport.h"

class IRemoteLogin;
struct LoginContext;

class RemoteLogin {
public:
    // Installs the implementation; null keeps the one installed. The library never destroys it.
    GATU_API static void setLoginImpl(IRemoteLogin* impl);

    // Accounts: "" is "Default". Without an implementation every session is valid, no login starts
    // and there is no context.
    static void login(std::string account);
    static bool isSessionValid(std::string account);
    static LoginContext* getLoginContext(std::string account);

    static bool hasImpl();

    // Tests only: forgets the installed implementation.
    static void reset();
};
