// Session check before sending: a request that needs a session waits for a login when its account has
// none; a session the login produced is recorded first.
#include "filters/LoginBeforeFilter.h"

#include "GatuConfig.h"
#include "GatuRequest.h"
#include "LoginContext.h"
#include "RemoteLogin.h"
#include "filters/FilterResult.h"
#include "login/PendingLoginList.h"

namespace {

// Parks the request and starts the login. The login may end on this very thread, resending or
// answering the request before this returns: the request is not touched afterwards.
void waitForLogin(GatuRequest* request, const std::string& account, FilterResult* result) {
    result->status = 1;
    if (!result->service) return;  // nobody could resend it: the chain just stops
    result->requestTaken = true;
    addPendingRequest(request, result->service);
    RemoteLogin::login(account);
}

}  // namespace

void LoginBeforeFilter::doFilter(GatuRequest* request, FilterResult* result) {
    result->status = 0;
    if (!request->NeedSession()) return;
    std::string account = request->GetAccount();
    if (!RemoteLogin::isSessionValid(account)) {
        waitForLogin(request, account, result);
        return;
    }
    if (!GatuConfig::GetInstance()->GetSid(account).empty()) return;
    LoginContext* context = RemoteLogin::getLoginContext(account);
    if (!context) return;
    if (!context->sid.empty()) {
        GatuConfig::RegisterMultiAccountSession(account, context->sid, context->uid);
        return;
    }
    waitForLogin(request, account, result);
}
