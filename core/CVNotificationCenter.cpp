// CVNotificationCenter: delivery works from a copy taken under the lock, so receivers may change
// the registrations while they are called.
#include "CVNotificationCenter.h"

#include <mutex>
#include <vector>

#include "CVNotificationDelegate.h"

CVNotificationCenter* CVNotificationCenter::GetInstance() {
    static CVNotificationCenter* center = new CVNotificationCenter;  // lives until the process ends
    return center;
}

void CVNotificationCenter::addObserver(const std::string& name, CVNotificationDelegate* observer) {
    std::lock_guard guard(nameLock_);
    observers_[name].insert(observer);
}

void CVNotificationCenter::removeObserver(const std::string& name, CVNotificationDelegate* observer) {
    std::lock_guard guard(nameLock_);
    auto it = observers_.find(name);
    if (it != observers_.end()) it->second.erase(observer);  // an emptied set stays
}

void CVNotificationCenter::postNotification(const std::string& name, intptr_t argument) {
    std::lock_guard guard(nameLock_);
    auto it = observers_.find(name);
    if (it == observers_.end()) return;
    const std::vector<CVNotificationDelegate*> receivers(it->second.begin(), it->second.end());
    const std::string ownName = name;  // the caller's text may belong to a receiver that goes away
    for (CVNotificationDelegate* receiver : receivers) {
        // An earlier receiver may have removed (and deleted) this one.
        auto now = observers_.find(ownName);
        if (now == observers_.end() || !now->second.count(receiver)) continue;
        receiver->onNotification(ownName, argument);
    }
}

int CVNotificationCenter::nextCallbackId() {
    std::lock_guard guard(idLock_);
    return ++lastId_;
}

void CVNotificationCenter::registerCallback(int id, CVNotificationDelegate* receiver) {
    std::lock_guard guard(idLock_);
    callbacks_[id] = receiver;
}

void CVNotificationCenter::unregisterCallback(int id) {
    std::lock_guard guard(idLock_);
    callbacks_.erase(id);
}

void CVNotificationCenter::postToCallback(int id, intptr_t argument) {
    std::lock_guard guard(idLock_);
    auto it = callbacks_.find(id);
    if (it == callbacks_.end()) return;
    CVNotificationDelegate* receiver = it->second;
    // Nothing of the map is touched after the call: the receiver may unregister ids or delete itself.
    receiver->onCallback(id, argument);
}
