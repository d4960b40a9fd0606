// The pending login list. Its walk takes the account's requests off under the lock and resends them
// afterwards, so a resend that parks its copy again never meets that copy in the same walk.
#include "login/PendingLoginList.h"

#include <list>
#include <mutex>
#include <vector>

#include "request/GatuRequestImpl.h"
#include "request/RequestSender.h"

namespace {

struct Pending {
    GatuRequestImpl* request;
    RequestSender* service;
};

// Recursive: a login implementation may report its outcome from inside the filter that parked.
std::recursive_mutex& listMutex() {
    static auto* mutex = new std::recursive_mutex();
    return *mutex;
}

std::list<Pending>& pendingList() {
    static auto* list = new std::list<Pending>();
    return *list;
}

std::vector<Pending> takeAccount(const std::string& account) {
    std::string key = account.empty() ? "Default" : account;
    std::vector<Pending> taken;
    std::lock_guard<std::recursive_mutex> lock(listMutex());
    auto& list = pendingList();
    for (auto it = list.begin(); it != list.end();) {
        if (it->request->GetAccount() == key) {
            taken.push_back(*it);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

}  // namespace

void addPendingRequest(GatuRequest* request, RequestSender* service) {
    auto* impl = dynamic_cast<GatuRequestImpl*>(request);
    if (!impl || !service) return;
    std::lock_guard<std::recursive_mutex> lock(listMutex());
    pendingList().push_back({impl, service});
}

void resumePendingRequests(const std::string& account) {
    for (const Pending& entry : takeAccount(account)) entry.service->resendParked(entry.request);
}

void dropPendingRequests(const std::string& account, const std::string& reason) {
    for (const Pending& entry : takeAccount(account)) entry.service->dropParked(entry.request, reason);
}

size_t pendingRequestCount() {
    std::lock_guard<std::recursive_mutex> lock(listMutex());
    return pendingList().size();
}
