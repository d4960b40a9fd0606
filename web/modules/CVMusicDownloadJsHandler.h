// Bridge module "download": the download page lists the queue and adds, removes, pauses, starts and
// retries downloads. Only "getDownloadingItems" and "pauseAll" answer; the page follows the rest
// through the download events.
#pragma once

#include "bridge/CVMusicJsHandler.h"

class CVMusicDownloadJsHandler : public CVMusicJsHandler {
public:
    void dispatch(const std::string& method, JsArguments arguments) override;
};

// What a logged-out "add" hands to addDownloadsTask; the task frees it.
struct AddDownloadsArgs {
    std::string quality;
    std::string songIds;
};

// Main thread: shows the login, then adds the downloads when a user signed in; frees the record on
// every path.
void addDownloadsTask(void* argument);
// Main thread: asks the user to confirm removing every download; the dialog itself has the main window
// remove them. Without a dialog (headless) nothing is removed.
void showRemoveAllConfirm(void* argument);
