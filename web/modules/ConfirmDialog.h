// The shell's confirm dialog as the page modules drive it: made over the main window, given its face
// (type 0: removing every download), centred and run modally. Confirming is the dialog's own act: it
// posts its confirmation message (1151) to its owner, the main window, which does the work.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "WinBase.h"

class ConfirmDialog {
public:
    virtual ~ConfirmDialog() = default;
    // The native window under the parent at the default position and size; false when it fails.
    virtual bool createWindow(HWND parent, const std::wstring& title, DWORD style, DWORD exStyle) = 0;
    virtual void setType(HWND owner, int type) = 0;
    virtual void centerWindow() = 0;
    // Returns when the dialog has closed.
    virtual void showModal() = 0;
};

// Makes a new, not yet created dialog; the shell installs it. Without one (headless) no dialog is
// shown: the user is taken to have cancelled.
using ConfirmDialogFactory = std::function<std::unique_ptr<ConfirmDialog>()>;
void setConfirmDialogFactory(ConfirmDialogFactory factory);
std::unique_ptr<ConfirmDialog> newConfirmDialog();
