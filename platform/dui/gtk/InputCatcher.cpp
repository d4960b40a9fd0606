// The input-only windows under shaped top-levels: made, placed, stacked and mapped with their windows, and
// the pointer events they take passed on to the windows through plat::input.
#include "gtk/InputCatcher.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "WinInput.h"
#include "WinWindows.h"

namespace dui::gtk {

namespace {

// Every catcher of the program, for the one event filter. Main thread only.
std::vector<std::unique_ptr<InputCatcher>>& catchers() {
    static std::vector<std::unique_ptr<InputCatcher>> all;
    return all;
}

// The filter sees every event of the display before GDK does; the root's children's changes of place and
// stacking come too, so that a catcher can follow its window's frame.
void watchDisplay(GdkFilterFunc filter) {
    static bool watching = false;
    if (watching) return;
    watching = true;
    gdk_window_add_filter(nullptr, filter, nullptr);
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
}

}  // namespace

void InputCatcher::follow(HWND window, GtkWidget* toplevel, GtkWidget* area, bool shaped, PressHook onPress) {
    InputCatcher* existing = find(window);
    if (!shaped) {
        if (existing != nullptr) forget(window);
        return;
    }
    if (existing != nullptr || toplevel == nullptr || !gtk_widget_get_realized(toplevel)) return;
    GdkDisplay* display = gdk_window_get_display(gtk_widget_get_window(toplevel));
    if (!GDK_IS_X11_DISPLAY(display)) return;
    watchDisplay(&InputCatcher::filter);
    catchers().push_back(std::unique_ptr<InputCatcher>(new InputCatcher(window, toplevel, area, onPress)));
}

void InputCatcher::forget(HWND window) {
    auto& all = catchers();
    const auto it = std::find_if(all.begin(), all.end(), [&](const auto& c) { return c->window_ == window; });
    if (it == all.end()) return;
    std::unique_ptr<InputCatcher> gone = std::move(*it);
    all.erase(it);
}

void InputCatcher::placed(HWND window, const RECT& screen) {
    InputCatcher* c = find(window);
    if (c == nullptr || EqualRect(&screen, &c->rect_)) return;
    c->rect_ = screen;
    XMoveResizeWindow(c->display_, c->catcher_, screen.left, screen.top,
                      static_cast<unsigned>(std::max<LONG>(1, screen.right - screen.left)),
                      static_cast<unsigned>(std::max<LONG>(1, screen.bottom - screen.top)));
}

void InputCatcher::setCursor(GdkCursor* cursor) {
    for (const auto& c : catchers()) {
        if (cursor != nullptr)
            XDefineCursor(c->display_, c->catcher_, gdk_x11_cursor_get_xcursor(cursor));
        else
            XUndefineCursor(c->display_, c->catcher_);
    }
}

bool InputCatcher::holdsPointer(HWND window) {
    const InputCatcher* c = find(window);
    return c != nullptr && c->pointerInside();
}

InputCatcher::InputCatcher(HWND window, GtkWidget* toplevel, GtkWidget* area, PressHook onPress)
    : window_(window), toplevel_(toplevel), area_(area), onPress_(onPress) {
    GdkWindow* gdk = gtk_widget_get_window(toplevel);
    gdkDisplay_ = gdk_window_get_display(gdk);
    display_ = gdk_x11_display_get_xdisplay(gdkDisplay_);
    toplevelId_ = gdk_x11_window_get_xid(gdk);
    GetWindowRect(window, &rect_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask =
        ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask;
    catcher_ = XCreateWindow(display_, gdk_x11_get_default_root_xwindow(), rect_.left, rect_.top,
                             static_cast<unsigned>(std::max<LONG>(1, rect_.right - rect_.left)),
                             static_cast<unsigned>(std::max<LONG>(1, rect_.bottom - rect_.top)), 0, 0,
                             InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    findFrame();
    restack();
    setMapped(gdk_window_is_viewable(gdk));
}

InputCatcher::~InputCatcher() {
    XDestroyWindow(display_, catcher_);
    XFlush(display_);
}

InputCatcher* InputCatcher::find(HWND window) {
    for (const auto& c : catchers())
        if (c->window_ == window) return c.get();
    return nullptr;
}

bool InputCatcher::isCatcher(unsigned long window) {
    const auto& all = catchers();
    return std::any_of(all.begin(), all.end(), [&](const auto& c) { return c->catcher_ == window; });
}

bool InputCatcher::pointerInside() const {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    gdk_x11_display_error_trap_push(gdkDisplay_);
    const bool known = XQueryPointer(display_, gdk_x11_get_default_root_xwindow(), &root, &child, &rootX,
                                     &rootY, &x, &y, &mask) != 0;
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay_);
    return known && child != 0 && (child == frame_ || child == catcher_);
}

void InputCatcher::findFrame() {
    frame_ = toplevelId_;
    gdk_x11_display_error_trap_push(gdkDisplay_);
    Window window = toplevelId_;
    // Up from the top-level to the root's child that holds it (a window manager's frame nests it once or
    // twice).
    for (int depth = 0; depth < 8; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, window, &root, &parent, &children, &count)) break;
        if (children != nullptr) XFree(children);
        if (parent == 0 || parent == root) {
            frame_ = window;
            break;
        }
        window = parent;
    }
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay_);
}

// Directly below the frame: the window's painted pixels keep the pointer, and whatever another program or
// the window manager puts above the window covers its catcher too.
void InputCatcher::restack() {
    XWindowChanges changes{};
    changes.sibling = frame_;
    changes.stack_mode = Below;
    gdk_x11_display_error_trap_push(gdkDisplay_);
    XConfigureWindow(display_, catcher_, CWSibling | CWStackMode, &changes);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay_);
}

void InputCatcher::setMapped(bool mapped) {
    if (mapped == mapped_) return;
    mapped_ = mapped;
    if (mapped) {
        XMapWindow(display_, catcher_);
        restack();
    } else {
        XUnmapWindow(display_, catcher_);
    }
}

GdkFilterReturn InputCatcher::filter(GdkXEvent* xevent, GdkEvent*, gpointer) {
    const XEvent& event = *static_cast<const XEvent*>(xevent);
    for (const auto& c : catchers())
        if (event.xany.window == c->catcher_) {
            // Passing it on may end the window and its catcher: nothing of the list is read after.
            c->pass(event);
            return GDK_FILTER_REMOVE;
        }
    for (const auto& c : catchers()) {
        switch (event.type) {
            case ConfigureNotify: {
                // A root child's move or restack (catchers' own left out, so two never answer each other):
                // the frame's, or one that put another window directly above the catcher.
                const XConfigureEvent& e = event.xconfigure;
                if (e.event != e.window && !isCatcher(e.window) &&
                    (e.window == c->frame_ || e.above == c->catcher_))
                    c->restack();
                break;
            }
            case ReparentNotify:
                if (event.xreparent.window == c->toplevelId_) {
                    c->findFrame();
                    c->restack();
                }
                break;
            case MapNotify:
                if (event.xmap.window == c->toplevelId_) c->setMapped(true);
                break;
            case UnmapNotify:
                if (event.xunmap.window == c->toplevelId_) c->setMapped(false);
                break;
            default:
                return GDK_FILTER_CONTINUE;
        }
    }
    return GDK_FILTER_CONTINUE;
}

void InputCatcher::pass(const XEvent& event) {
    // Copies first: the window (and this catcher) may end while it handles the event.
    const HWND window = window_;
    const PressHook onPress = onPress_;
    switch (event.type) {
        case MotionNotify:
            plat::input::mouseMove(window, POINT{event.xmotion.x, event.xmotion.y});
            break;
        case EnterNotify:
            if (event.xcrossing.mode == NotifyNormal)
                plat::input::mouseMove(window, POINT{event.xcrossing.x, event.xcrossing.y});
            break;
        case LeaveNotify:
            // Onto the window's own painted pixels: still over the window.
            if (event.xcrossing.mode == NotifyNormal && !pointerInside()) plat::input::mouseLeft(window);
            break;
        case ButtonPress:
        case ButtonRelease: {
            const bool down = event.type == ButtonPress;
            const POINT at{event.xbutton.x, event.xbutton.y};
            plat::input::Button button;
            switch (event.xbutton.button) {
                case Button1:
                    button = plat::input::Button::Left;
                    break;
                case Button2:
                    button = plat::input::Button::Middle;
                    break;
                case Button3:
                    button = plat::input::Button::Right;
                    break;
                case Button4:
                case Button5:
                    if (down)
                        plat::input::mouseWheel(window, at,
                                                event.xbutton.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA);
                    return;
                default:
                    return;
            }
            if (down) {
                if (onPress != nullptr) onPress(event.xbutton.button, event.xbutton.time);
                // The window manager never saw the press: its time tells it the user is using the window.
                gdk_x11_window_set_user_time(gtk_widget_get_window(toplevel_), event.xbutton.time);
                if (gtk_widget_get_can_focus(area_) && !gtk_widget_has_focus(area_))
                    gtk_widget_grab_focus(area_);
            }
            plat::input::mouseButton(window, button, down, at);
            break;
        }
        default:
            break;
    }
}

}  // namespace dui::gtk
