// Empty default bodies of CVNotificationDelegate.
#include "CVNotificationDelegate.h"

// Lets a receiver override just the deliveries it wants, the others being accepted and ignored.
void CVNotificationDelegate::onNotification(const std::string&, intptr_t) {}

void CVNotificationDelegate::onSubscribedNotification(const std::string&, intptr_t) {}

void CVNotificationDelegate::onCallback(int, intptr_t) {}
