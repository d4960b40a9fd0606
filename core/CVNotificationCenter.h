// Process-wide hub of small events: delivery by name to observers, and one-shot answers posted to a
// subscription id. Receivers run on the posting thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "CVLock.h"

class CVNotificationDelegate;

// Delivery holds the lock of its side (names or ids) until every receiver has been called, so once
// removeObserver or unregisterCallback returns on one thread, no other thread calls that receiver.
// A receiver may register, remove, post or take ids on its own thread, and may remove itself or
// others, even delete itself: it is never called after its removal.
class CVNotificationCenter {
public:
    static CVNotificationCenter* GetInstance();

    void addObserver(const std::string& name, CVNotificationDelegate* observer);
    void removeObserver(const std::string& name, CVNotificationDelegate* observer);
    void postNotification(const std::string& name, intptr_t argument);

    int nextCallbackId();  // 1, 2, 3, ... never reused while the process runs
    void registerCallback(int id, CVNotificationDelegate* receiver);
    void unregisterCallback(int id);
    void postToCallback(int id, intptr_t argument);

private:
    CVNotificationCenter() = default;

    std::map<std::string, std::set<CVNotificationDelegate*>> observers_;  // guarded by nameLock_
    CVLock nameLock_;
    std::map<int, CVNotificationDelegate*> callbacks_;  // guarded by idLock_
    int lastId_ = 0;                                    // guarded by idLock_
    CVLock idLock_;
};
