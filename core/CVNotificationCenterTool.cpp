// CVNotificationCenterTool.
#include "CVNotificationCenterTool.h"

#include "CVNotificationCenter.h"

// Registrations take two routes. Observers go to the centre directly and are called by it without
// passing through the tool, while a subscription registers the tool itself under a fresh id, so
// the answer arrives at onCallback and is passed on under the name it was made for.
CVNotificationCenterTool::~CVNotificationCenterTool() { removeAll(); }

void CVNotificationCenterTool::addObserver(const std::string& name, CVNotificationDelegate* observer) {
    addedObservers_[name].insert(observer);
    CVNotificationCenter::GetInstance()->addObserver(name, observer);
}

int CVNotificationCenterTool::subscribe(const std::string& name, CVNotificationDelegate* receiver) {
    CVNotificationCenter* center = CVNotificationCenter::GetInstance();
    auto held = idsByName_.find(name);
    if (held != idsByName_.end()) {
        // The old id leaves the centre and the receiver map but keeps its name entry, which is why
        // onCallback needs both lookups to succeed.
        center->unregisterCallback(held->second);
        callbacksById_.erase(held->second);
    }
    const int id = center->nextCallbackId();
    idsByName_[name] = id;
    namesById_[id] = name;
    callbacksById_[id] = receiver;
    center->registerCallback(id, this);
    return id;
}

void CVNotificationCenterTool::onCallback(int id, intptr_t argument) {
    auto name = namesById_.find(id);
    auto receiver = callbacksById_.find(id);
    if (name == namesById_.end() || receiver == callbacksById_.end() || !receiver->second) return;
    // The receiver may destroy its owner and this tool with it: nothing of the tool is used after.
    const std::string ownName = name->second;
    CVNotificationDelegate* target = receiver->second;
    target->onSubscribedNotification(ownName, argument);
}

void CVNotificationCenterTool::removeAll() {
    CVNotificationCenter* center = CVNotificationCenter::GetInstance();
    for (const auto& [name, observers] : addedObservers_)
        for (CVNotificationDelegate* observer : observers) center->removeObserver(name, observer);
    // The tool's own maps stay filled; unregistering an id the centre no longer has does nothing.
    for (const auto& entry : callbacksById_) center->unregisterCallback(entry.first);
}
