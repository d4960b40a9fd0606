// Bridge module "importAudio": importing music files or a folder into the local library through the
// file and folder dialogs. The results reach pages as the event "importedAudioChanged".
#pragma once

#include "bridge/CVMusicJsHandler.h"

class CVMusicImportJsHandler : public CVMusicJsHandler {
public:
    // "file", "folder" and "scan" post importAudioTask; nothing is answered.
    void dispatch(const std::string& method, JsArguments arguments) override;
};

// Main thread; the argument is a heap int, the import kind (0 files, 1 folder, 2 scan, which does
// nothing), freed here. The dialogs run inside it, modal over the main window.
void importAudioTask(void* argument);
