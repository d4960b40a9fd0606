// What the message queues tell the window model about a window's life (internal to this layer).
#pragma once

#include "WinMessages.h"

namespace plat::windows::detail {

// After the window's record exists, before WM_NCCREATE: the model takes the creation's geometry and styles.
void created(HWND window, CREATESTRUCTW& create, UINT classStyle);
// After WM_CREATE, as the system does: WM_SIZE with the client size, then WM_MOVE with the position.
void sendSizeMessages(HWND window);
// After WM_CREATE: a window created with WS_VISIBLE is shown now.
void showIfVisibleStyle(HWND window);
void destroyOwned(HWND window);
void destroyChildren(HWND window);
// After WM_NCDESTROY.
void destroyed(HWND window);
// What DefWindowProcW does beyond WM_NCCREATE.
LRESULT defaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace plat::windows::detail
