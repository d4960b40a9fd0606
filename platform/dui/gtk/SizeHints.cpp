// A top-level window's size hints: its answer to WM_GETMINMAXINFO, given to its GtkWindow.
#include "gtk/SizeHints.h"

#include <algorithm>

#include "WinMessages.h"
#include "WinWindows.h"

namespace dui::gtk {

namespace {

// The hints a GtkWindow was given last, kept with it.
constexpr char kGiven[] = "corvo-size-hints";

// The model's own bound when a window answers nothing (WinWindows' clamp starts from the same).
constexpr LONG kNoBound = 32767;

bool sameHints(const SizeHints& a, const SizeHints& b) {
    if (a.mask != b.mask) return false;
    const GdkGeometry &x = a.geometry, &y = b.geometry;
    if ((a.mask & GDK_HINT_MIN_SIZE) && (x.min_width != y.min_width || x.min_height != y.min_height))
        return false;
    return !(a.mask & GDK_HINT_MAX_SIZE) || (x.max_width == y.max_width && x.max_height == y.max_height);
}

}  // namespace

SizeHints sizeHintsOf(HWND window, int scale) {
    MINMAXINFO info{};
    info.ptMinTrackSize = POINT{0, 0};
    info.ptMaxTrackSize = POINT{kNoBound, kNoBound};
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    scale = std::max(1, scale);
    SizeHints hints;
    const POINT min = info.ptMinTrackSize, max = info.ptMaxTrackSize;
    if (min.x > 1 || min.y > 1) {
        // Device pixels rounded up: the window is never smaller than it asked.
        hints.mask = GdkWindowHints(hints.mask | GDK_HINT_MIN_SIZE);
        hints.geometry.min_width = std::max<LONG>(0, (min.x + scale - 1) / scale);
        hints.geometry.min_height = std::max<LONG>(0, (min.y + scale - 1) / scale);
    }
    if (max.x < kNoBound || max.y < kNoBound) {
        hints.mask = GdkWindowHints(hints.mask | GDK_HINT_MAX_SIZE);
        hints.geometry.max_width = std::max<LONG>(1, std::min(max.x, kNoBound) / scale);
        hints.geometry.max_height = std::max<LONG>(1, std::min(max.y, kNoBound) / scale);
    }
    return hints;
}

void giveSizeHints(GtkWidget* toplevel, const SizeHints& hints) {
    auto* given = static_cast<SizeHints*>(g_object_get_data(G_OBJECT(toplevel), kGiven));
    if (given != nullptr ? sameHints(*given, hints) : hints.mask == 0) return;
    given = new SizeHints(hints);
    g_object_set_data_full(G_OBJECT(toplevel), kGiven, given,
                           [](gpointer data) { delete static_cast<SizeHints*>(data); });
    gtk_window_set_geometry_hints(GTK_WINDOW(toplevel), nullptr,
                                  given->mask != 0 ? &given->geometry : nullptr, given->mask);
}

}  // namespace dui::gtk
