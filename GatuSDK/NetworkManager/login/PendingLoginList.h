// Requests that wait for their account's login, in arrival order; process-wide.
#pragma once

#include <cstddef>
#include <string>

class GatuRequest;
class RequestSender;

// Parks the request; the service that sent it resends or answers it when the login ends.
void addPendingRequest(GatuRequest* request, RequestSender* service);
// Takes every waiting request of the account ("Default" for "") off the list, in arrival order, and
// has its service send it again.
void resumePendingRequests(const std::string& account);
// Takes every waiting request of the account off the list; each is answered once with a failure that
// carries the reason.
void dropPendingRequests(const std::string& account, const std::string& reason);
// Waiting requests of every account.
size_t pendingRequestCount();
