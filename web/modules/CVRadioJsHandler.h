// The "radio" module: a page starts the "guess", "different" or the user's private radio. The fetcher
// fills the roam list and plays it; the page hears nothing.
#pragma once

#include "bridge/CVMusicJsHandler.h"

class CVRadioJsHandler : public CVMusicJsHandler {
public:
    // "private" needs a signed-in user: when nobody is, the login window is shown after this call has
    // returned, and the radio starts only if a user signed in.
    void dispatch(const std::string& method, JsArguments arguments) override;
};
