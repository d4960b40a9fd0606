// Mirrors the window model on an X11 display with GTK 3: each top-level window is an undecorated
// GtkWindow (the skin draws the caption), each WS_CHILD window a GtkFixed placed in its parent's, each
// with a drawing area that paints through WM_PAINT. Display input goes back through plat::input.
#pragma once

#include <gtk/gtk.h>

#include "WinBase.h"

namespace dui::gtk {

// Opens the display (X11 only) and installs the presenter; false without a usable display.
bool installPresenter();
bool presenterInstalled();

// The container of a window: its children's containers and foreign widgets (browser views) go here,
// above the window's own drawing area. Null for an unknown window or without a display.
GtkWidget* containerOf(HWND window);
// The GtkWindow of a top-level window (or of a child's top-level).
GtkWidget* toplevelOf(HWND window);
// The window whose container holds the widget, walking up from it; null when none.
HWND windowOf(GtkWidget* widget);
// The GDK scale factor windows are shown at (1 without a display).
int scaleFactor();

}  // namespace dui::gtk
