// The sizes a top-level window asks the window manager to keep it within (WM_NORMAL_HINTS): the smallest
// and largest it answers to WM_GETMINMAXINFO (a skin's mininfo and maxinfo). A drag of an edge or corner
// stops at them, the window manager's own and one the toolkit starts (gtk_window_begin_resize_drag) alike.
#pragma once

#include <gtk/gtk.h>

#include "WinBase.h"

namespace dui::gtk {

struct SizeHints {
    GdkGeometry geometry{};  // logical pixels
    GdkWindowHints mask = GdkWindowHints(0);
};

// Asks the window (WM_GETMINMAXINFO, device pixels) and gives its answer at GDK scale `scale`; a window
// that asks for no bound gives an empty mask.
SizeHints sizeHintsOf(HWND window, int scale);
// Gives the hints to the GtkWindow when they differ from those it has.
void giveSizeHints(GtkWidget* toplevel, const SizeHints& hints);

}  // namespace dui::gtk
