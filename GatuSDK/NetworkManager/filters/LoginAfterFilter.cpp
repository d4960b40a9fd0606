// Session-expired replies: the request waits for a login and is sent again after it.
#include "filters/LoginAfterFilter.h"

#include "GatuResponse.h"
#include "RemoteLogin.h"
#include "filters/FilterResult.h"
#include "login/PendingLoginList.h"
#include "request/GatuRequestImpl.h"

void LoginAfterFilter::doFilter(GatuRequest* request, GatuResponse* response, FilterResult* result) {
    result->status = 0;
    if (!request->NeedSession() || response->IsSuccess() || !response->IsSessionExpired()) return;
    std::string account = request->GetAccount();
    auto* impl = dynamic_cast<GatuRequestImpl*>(request);
    // Only an asynchronous request waits: a synchronous one is owned by its caller together with this
    // reply, and without a login implementation nothing would ever end the wait. Either way the reply
    // goes on to its receiver as a failure; a login still starts, for the next send.
    if (!impl || impl->sendMode != 1 || !result->service || !RemoteLogin::hasImpl()) {
        RemoteLogin::login(account);
        return;
    }
    result->status = 1;
    result->requestTaken = true;
    addPendingRequest(request, result->service);
    RemoteLogin::login(account);
}
