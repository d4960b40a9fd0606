// Receiver of the notification centre's deliveries; every operation does nothing unless replaced.
#pragma once

#include <cstdint>
#include <string>

// The argument is pointer-sized; when it carries an address, the object lives only during the call.
// The destructor is protected and not virtual: a receiver is never deleted through this base.
class CVNotificationDelegate {
public:
    virtual void onNotification(const std::string& name, intptr_t argument);
    virtual void onSubscribedNotification(const std::string& name, intptr_t argument);
    virtual void onCallback(int id, intptr_t argument);

protected:
    CVNotificationDelegate() = default;
    CVNotificationDelegate(const CVNotificationDelegate&) = default;
    CVNotificationDelegate& operator=(const CVNotificationDelegate&) = default;
    ~CVNotificationDelegate() = default;
};
