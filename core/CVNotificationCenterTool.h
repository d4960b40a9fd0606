// A class's own handle on the notification centre: it records what the class registered so that its
// destruction removes it all, and turns answers to its subscription ids back into named notifications.
#pragma once

#include <map>
#include <set>
#include <string>

#include "CVNotificationDelegate.h"

// Held as a member by the class that wants notifications and used from one thread; it takes no lock.
class CVNotificationCenterTool : public CVNotificationDelegate {
public:
    CVNotificationCenterTool() = default;
    virtual ~CVNotificationCenterTool();

    CVNotificationCenterTool(const CVNotificationCenterTool&) = delete;
    CVNotificationCenterTool& operator=(const CVNotificationCenterTool&) = delete;

    void addObserver(const std::string& name, CVNotificationDelegate* observer);
    // One subscription per name: a new one replaces the tool's earlier id for the name, which then
    // reaches nobody. Returns the new id, to be handed to whoever answers.
    int subscribe(const std::string& name, CVNotificationDelegate* receiver);
    void onCallback(int id, intptr_t argument) override;
    void removeAll();

private:
    std::map<std::string, std::set<CVNotificationDelegate*>> addedObservers_;
    std::map<std::string, int> idsByName_;
    std::map<int, std::string> namesById_;
    std::map<int, CVNotificationDelegate*> callbacksById_;
};
