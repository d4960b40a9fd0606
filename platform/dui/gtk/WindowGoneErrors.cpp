// The outermost X error trap, for windows of ours destroyed by another client.
#include "gtk/WindowGoneErrors.h"

#include <gdk/gdkx.h>

namespace dui::gtk {

void passErrorsOfWindowsGone() {
    static bool pushed = false;
    GdkDisplay* display = gdk_display_get_default();
    if (pushed || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    pushed = true;
    // Never popped: GDK hands an error to the innermost trap whose requests it covers, and this one,
    // pushed first, covers every request from now on.
    gdk_x11_display_error_trap_push(display);
}

}  // namespace dui::gtk
