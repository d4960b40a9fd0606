// The login implementation a host program installs with RemoteLogin::setLoginImpl; the library cannot
// sign a user in by itself. The operations keep their slot order: host and library share this table.
#pragma once

#include "GatuExport.h"

struct LoginContext;
class OnLoginListener;

class GATU_API IRemoteLogin {
public:
    // Starts a login and reports its end to the listener (on any thread).
    virtual void login(OnLoginListener* listener) const = 0;
    virtual bool isSessionValid() const = 0;
    virtual bool isLogining() const = 0;  // a login is in progress
    // The session the login produced, or null. Stays the implementation's.
    virtual LoginContext* getLoginContext() const = 0;

protected:
    ~IRemoteLogin() = default;  // the library never destroys the implementation
};
