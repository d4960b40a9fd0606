// Pointer input across the whole rectangle of a see-through window that the X Shape extension cut to its
// painted pixels (a screen without a compositing manager). The X server hands a point outside a window's
// bounding shape to what lies below it, whatever input shape the window is given; an input-only window of
// the same rectangle, kept directly below the window's frame, takes the pointer there and passes it on to
// the window, so hover, clicks, drags and the wheel reach it between its painted pixels as they do with
// compositing, while its painted pixels keep the pointer themselves.
#pragma once

#include <gtk/gtk.h>

#include "WinBase.h"
#include "WinGdi.h"

// Xlib's own types, kept out of the includers' way.
struct _XDisplay;
union _XEvent;

namespace dui::gtk {

class InputCatcher {
public:
    // Told of every press a catcher passes on (X button, server time) before the window hears of it.
    using PressHook = void (*)(unsigned button, guint32 time);

    // The window is cut to its painted pixels (`shaped`) or whole again: its catcher is made or ended.
    // `toplevel` is its realised GtkWindow on an X11 display, `area` the widget that takes its keys.
    static void follow(HWND window, GtkWidget* toplevel, GtkWidget* area, bool shaped, PressHook onPress);
    // The window is going: so is its catcher.
    static void forget(HWND window);
    // Where the window now is on the screen (device pixels).
    static void placed(HWND window, const RECT& screen);
    // The pointer's shape over every catcher, as over the windows; null for the default.
    static void setCursor(GdkCursor* cursor);
    // The pointer is over the window now, on its painted pixels or on its catcher between them (nothing of
    // another window above); false for a window without a catcher.
    static bool holdsPointer(HWND window);

    ~InputCatcher();
    InputCatcher(const InputCatcher&) = delete;
    InputCatcher& operator=(const InputCatcher&) = delete;

private:
    InputCatcher(HWND window, GtkWidget* toplevel, GtkWidget* area, PressHook onPress);
    static InputCatcher* find(HWND window);
    static bool isCatcher(unsigned long window);
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer data);
    void pass(const _XEvent& event);
    bool pointerInside() const;
    void findFrame();
    void restack();
    void setMapped(bool mapped);

    HWND window_;
    GtkWidget* toplevel_ = nullptr;
    GtkWidget* area_ = nullptr;
    PressHook onPress_;
    GdkDisplay* gdkDisplay_ = nullptr;
    _XDisplay* display_ = nullptr;
    // X window ids: its own, the top-level's, and the top-level's ancestor among the root's children (the
    // window manager's frame, or the top-level itself without one).
    unsigned long catcher_ = 0, toplevelId_ = 0, frame_ = 0;
    RECT rect_{};
    bool mapped_ = false;
};

}  // namespace dui::gtk
