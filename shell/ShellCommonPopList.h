// The sign-in window's country list, shown as the shell's CommonPopWindow.
#pragma once

// Makes every common pop list the windows ask for a CommonPopWindow. Start-up, main thread.
void installShellCommonPopList();
