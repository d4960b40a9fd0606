// What an action object does once a sign-in it waited for has succeeded.
#pragma once

class UserActionHandlerAfterSuccess {
public:
    virtual ~UserActionHandlerAfterSuccess() = default;
    virtual void onActionSuccess() = 0;
};
