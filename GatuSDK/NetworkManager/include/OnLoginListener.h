// How a login implementation reports the end of a login to the library; called on any thread.
#pragma once

#include "GatuExport.h"

class GATU_API OnLoginListener {
public:
    virtual void onLoginSuccess() = 0;
    virtual void onLoginFail() = 0;
    virtual void onLoginCancel() = 0;

protected:
    ~OnLoginListener() = default;  // the library owns its listeners
};
