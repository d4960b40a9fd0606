// The account-less forms of a multi-account login. Defined here, so that the interface's type
// information lives in the library and the run-time test of a host's object finds it.
#include "IMultiAccountRemoteLogin.h"

void IMultiAccountRemoteLogin::login(OnLoginListener* listener) const { login(std::string(), listener); }

bool IMultiAccountRemoteLogin::isSessionValid() const { return isSessionValid(std::string()); }

bool IMultiAccountRemoteLogin::isLogining() const { return isLogining(std::string()); }

LoginContext* IMultiAccountRemoteLogin::getLoginContext() const { return getLoginContext(std::string()); }
