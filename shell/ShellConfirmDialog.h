// The page modules' confirm dialog, shown as the shell's ConfirmFrame.
#pragma once

// Makes every confirm dialog the page modules ask for a ConfirmFrame. Start-up, main thread.
void installShellConfirmDialog();
