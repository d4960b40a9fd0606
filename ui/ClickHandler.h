// Receivers of pop-up choices: a menu entry (ClickHandler) or a pop-list row (ItemClickCallback) was
// clicked; the notification's sender is the chosen control and its name says which one.
#pragma once

#include "DuiLib.h"

class ClickHandler {
public:
    virtual ~ClickHandler() = default;
    virtual void onMenuItemClick(DuiLib::TNotifyUI& msg) = 0;
};

class ItemClickCallback {
public:
    virtual ~ItemClickCallback() = default;
    virtual void onPopItemClick(DuiLib::TNotifyUI& msg) = 0;
};
