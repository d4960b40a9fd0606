// The save-file dialog stand-in.
#include "WinDialogs.h"

#include <cwchar>
#include <mutex>

namespace plat::dialogs {

namespace {

std::mutex g_mutex;
SaveChooser g_chooser;

}  // namespace

bool chooseSavePath(HWND owner, std::wstring& path) {
    SaveChooser chooser;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        chooser = g_chooser;
    }
    return chooser ? chooser(owner, path) : true;
}

void setSaveChooser(SaveChooser chooser) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_chooser = std::move(chooser);
}

}  // namespace plat::dialogs

BOOL GetSaveFileNameW(OPENFILENAMEW* dialog) {
    if (!dialog || !dialog->lpstrFile || dialog->nMaxFile == 0) return 0;
    std::wstring path(dialog->lpstrFile, wcsnlen(dialog->lpstrFile, dialog->nMaxFile));
    if (!plat::dialogs::chooseSavePath(dialog->hwndOwner, path) || path.size() + 1 > dialog->nMaxFile)
        return 0;
    std::wmemcpy(dialog->lpstrFile, path.c_str(), path.size() + 1);
    return 1;
}
