// The "importAudio" module: importing files or a folder through the dialogs.
#include "modules/CVMusicImportJsHandler.h"

#include "CVImport.h"
#include "CVThreadPool.h"
#include "MainWindowControl.h"

// Turns the method name into a number and posts it to the main thread, where the matching dialog
// opens. An unknown name leaves kind at -1 and posts nothing.
void CVMusicImportJsHandler::dispatch(const std::string& method, JsArguments) {
    int kind = -1;
    if (method == "file") kind = 0;
    if (method == "folder") kind = 1;
    if (method == "scan") kind = 2;
    if (kind < 0) return;
    runOnThread(mainThreadId(), [argument = new int(kind)] { importAudioTask(argument); });
}

void importAudioTask(void* argument) {
    const int kind = *static_cast<int*>(argument);
    // Freed once its value is copied, before a dialog can hold up the task.
    delete static_cast<int*>(argument);
    const HWND parent = mainWindowControl().GetHWND();
    if (kind == 0) CVImport::GetInstance()->import_file(parent);
    if (kind == 1) CVImport::GetInstance()->import_folder(parent);
}
