// Handles replies that reject the session id; the login filters already take care of sessions.
#pragma once

#include "errors/ErrorHandler.h"

class SessionExpiredHandler : public ErrorHandler {
public:
    // Made and registered with the process-wide registry on first use; never destroyed.
    static SessionExpiredHandler* instance();

    int32_t handle(GatuResponse*) override { return 0; }
};
