// The GTK presenter. Runs on the main thread only, inside iterations of the default main context.
#include "gtk/GtkPresenter.h"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "WinInput.h"
#include "WinShellIcons.h"
#include "WinSystemInfo.h"
#include "WinUtf.h"
#include "core/CPaintManagerUI.h"
#include "core/Startup.h"
#include "gtk/GtkKeys.h"
#include "gtk/InputCatcher.h"
#include "gtk/SizeHints.h"
#include "gtk/WindowGoneErrors.h"

// A top-level window's own container: a GtkFixed that asks for no size of its own. The window's size is
// the model's (set with gtk_window_resize); were the container to ask for its children's extent, a child
// laid out for a larger size (a page, a browser view, while the window was maximised) would hold the
// window at that size as its minimum until the child shrank, and the window manager could not make it
// smaller.
typedef struct {
    GtkFixed parent;
} CorvoRootFixed;
typedef struct {
    GtkFixedClass parent_class;
} CorvoRootFixedClass;
G_DEFINE_TYPE(CorvoRootFixed, corvo_root_fixed, GTK_TYPE_FIXED)

static void corvo_root_fixed_preferred(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = 1; }

static void corvo_root_fixed_class_init(CorvoRootFixedClass* klass) {
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->get_preferred_width = corvo_root_fixed_preferred;
    widget->get_preferred_height = corvo_root_fixed_preferred;
}

static void corvo_root_fixed_init(CorvoRootFixed*) {}

namespace dui::gtk {

namespace {

struct View {
    HWND hwnd = nullptr;
    GtkWidget* toplevel = nullptr;  // top-level windows only
    GtkWidget* fixed = nullptr;
    GtkWidget* area = nullptr;
    GtkIMContext* im = nullptr;
    bool child = false;
    // A child whose parent went (SetParent with none): its container is held here, in no window.
    bool detached = false;
    // Top-level windows: the places asked of the window system whose configure events are still to
    // come, oldest first (device pixels).
    std::vector<RECT> requested;
    // The place of the last answer read: its second notice (the server sends one, the window manager
    // another) may come after the program asked for a new place.
    std::optional<RECT> answered;
    // A see-through top-level on a screen without compositing: what it paints, with its alpha (device
    // pixels), and the shape last given to the window from that alpha.
    cairo_surface_t* backing = nullptr;
    cairo_region_t* alphaShape = nullptr;
};

void releaseBacking(View& v) {
    if (v.backing) cairo_surface_destroy(v.backing);
    if (v.alphaShape) cairo_region_destroy(v.alphaShape);
    v.backing = nullptr;
    v.alphaShape = nullptr;
}

// A see-through window without a compositing manager cannot blend with what lies below it: the X Shape
// extension cuts it to what its skin paints instead (the rounded panel, the text), and inside that shape
// the skin's colours show at full strength.
bool shapesFromAlpha(HWND hwnd, GtkWidget* toplevel) {
    if (!toplevel || !(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)) & WS_EX_LAYERED)) return false;
    GdkScreen* screen = gtk_widget_get_screen(toplevel);
    return screen && !gdk_screen_is_composited(screen);
}

// Copies the area of a premultiplied ARGB surface into an opaque one, each colour as it would show
// fully opaque (what is left of a pixel's colour once its alpha is taken away).
void copyUnpremultiplied(cairo_surface_t* from, cairo_surface_t* to, const RECT& area) {
    cairo_surface_flush(from);
    cairo_surface_flush(to);
    const int width = cairo_image_surface_get_width(from), height = cairo_image_surface_get_height(from);
    const int fromStride = cairo_image_surface_get_stride(from),
              toStride = cairo_image_surface_get_stride(to);
    const unsigned char* source = cairo_image_surface_get_data(from);
    unsigned char* target = cairo_image_surface_get_data(to);
    const int left = std::max<int>(0, area.left), right = std::min<int>(width, area.right);
    for (int y = std::max<int>(0, area.top); y < std::min<int>(height, area.bottom); ++y) {
        const auto* in = reinterpret_cast<const uint32_t*>(source + y * fromStride);
        auto* out = reinterpret_cast<uint32_t*>(target + y * toStride);
        for (int x = left; x < right; ++x) {
            const uint32_t p = in[x], a = p >> 24;
            if (a == 0 || a == 255) {
                out[x] = p;
                continue;
            }
            auto channel = [&](int shift) {
                return std::min<uint32_t>(255, ((p >> shift) & 0xFF) * 255 / a);
            };
            out[x] = 0xFF000000u | (channel(16) << 16) | (channel(8) << 8) | channel(0);
        }
    }
    cairo_surface_mark_dirty(to);
}

class Presenter;
Presenter* g_presenter = nullptr;

int g_scale = 1;
guint32 g_lastPressTime = GDK_CURRENT_TIME;
int g_lastPressButton = 1;
HWND g_pendingFocusOut = nullptr;
guint g_focusOutIdle = 0;
std::wstring g_ownClipboard;
bool g_ownsClipboard = false;

// Whether a window manager runs that can minimise a window (and so show it again from its task bar).
bool windowManagerIconifies(GtkWidget* widget) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    return screen != nullptr && GDK_IS_X11_SCREEN(screen) &&
           gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_HIDDEN"));
}

// The time of the user's last click or key anywhere in the program (a page's view included): a window
// activated in answer to it carries that time, which window managers that keep new windows from taking
// the focus compare with the time the user last used another window.
guint32 lastUserTime() {
    GdkDisplay* display = gdk_display_get_default();
    const guint32 time = display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_user_time(display) : 0;
    return time != 0 ? time : g_lastPressTime;
}

int toLogical(int device) { return static_cast<int>(std::floor(static_cast<double>(device) / g_scale)); }

POINT devicePoint(double x, double y) {
    return POINT{static_cast<LONG>(std::lround(x * g_scale)), static_cast<LONG>(std::lround(y * g_scale))};
}

class Presenter : public plat::windows::Presenter {
public:
    std::unordered_map<HWND, View> views;

    View* find(HWND hwnd) {
        auto it = views.find(hwnd);
        return it == views.end() ? nullptr : &it->second;
    }

    void created(HWND hwnd) override {
        View v;
        v.hwnd = hwnd;
        const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
        v.child = style & WS_CHILD;
        v.fixed = v.child ? gtk_fixed_new() : GTK_WIDGET(g_object_new(corvo_root_fixed_get_type(), nullptr));
        v.area = gtk_drawing_area_new();
        gtk_widget_set_can_focus(v.area, TRUE);
        gtk_widget_add_events(v.area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                          GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK |
                                          GDK_ENTER_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
                                          GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
        gtk_fixed_put(GTK_FIXED(v.fixed), v.area, 0, 0);
        g_object_set_data(G_OBJECT(v.fixed), "corvo-hwnd", hwnd);
        g_object_set_data(G_OBJECT(v.area), "corvo-hwnd", hwnd);
        g_signal_connect(v.area, "draw", G_CALLBACK(&Presenter::onDraw), hwnd);
        g_signal_connect(v.area, "button-press-event", G_CALLBACK(&Presenter::onButton), hwnd);
        g_signal_connect(v.area, "button-release-event", G_CALLBACK(&Presenter::onButton), hwnd);
        g_signal_connect(v.area, "motion-notify-event", G_CALLBACK(&Presenter::onMotion), hwnd);
        g_signal_connect(v.area, "leave-notify-event", G_CALLBACK(&Presenter::onLeave), hwnd);
        g_signal_connect(v.area, "scroll-event", G_CALLBACK(&Presenter::onScroll), hwnd);
        if (v.child) {
            HWND parent = GetParent(hwnd);
            if (View* p = find(parent)) {
                RECT r;
                GetClientRect(hwnd, &r);
                POINT origin{0, 0};
                ClientToScreen(hwnd, &origin);
                POINT parentOrigin{0, 0};
                ClientToScreen(parent, &parentOrigin);
                gtk_fixed_put(GTK_FIXED(p->fixed), v.fixed, toLogical(origin.x - parentOrigin.x),
                              toLogical(origin.y - parentOrigin.y));
            }
        } else {
            v.toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_decorated(GTK_WINDOW(v.toplevel), FALSE);
            gtk_widget_set_app_paintable(v.toplevel, TRUE);
            gtk_container_add(GTK_CONTAINER(v.toplevel), v.fixed);
            g_object_set_data(G_OBJECT(v.toplevel), "corvo-hwnd", hwnd);
            v.im = gtk_im_context_simple_new();
            g_signal_connect(v.im, "commit", G_CALLBACK(&Presenter::onCommit), hwnd);
            g_signal_connect(v.toplevel, "configure-event", G_CALLBACK(&Presenter::onConfigure), hwnd);
            g_signal_connect(v.toplevel, "delete-event", G_CALLBACK(&Presenter::onDelete), hwnd);
            g_signal_connect(v.toplevel, "destroy", G_CALLBACK(&Presenter::onToplevelDestroyed), hwnd);
            g_signal_connect(v.toplevel, "window-state-event", G_CALLBACK(&Presenter::onWindowState), hwnd);
            g_signal_connect(v.toplevel, "focus-in-event", G_CALLBACK(&Presenter::onFocusIn), hwnd);
            g_signal_connect(v.toplevel, "focus-out-event", G_CALLBACK(&Presenter::onFocusOut), hwnd);
            g_signal_connect(v.toplevel, "key-press-event", G_CALLBACK(&Presenter::onKey), hwnd);
            g_signal_connect(v.toplevel, "key-release-event", G_CALLBACK(&Presenter::onKey), hwnd);
            wchar_t title[256];
            GetWindowTextW(hwnd, title, 256);
            gtk_window_set_title(GTK_WINDOW(v.toplevel), plat::wideToUtf8(title).c_str());
            // The title is what the user reads (often the program's name); the class tells the windows
            // apart, for session managers and tools (WM_WINDOW_ROLE).
            wchar_t className[256];
            if (GetClassNameW(hwnd, className, 256) > 0)
                gtk_window_set_role(GTK_WINDOW(v.toplevel), plat::wideToUtf8(className).c_str());
            const std::wstring icon = plat::icons::windowIcon(hwnd);
            if (!icon.empty())
                gtk_window_set_icon_from_file(GTK_WINDOW(v.toplevel), plat::wideToUtf8(icon).c_str(),
                                              nullptr);
        }
        views[hwnd] = v;
        applyStyles(hwnd);
        applyGeometry(hwnd);
    }

    void destroyed(HWND hwnd) override {
        View* v = find(hwnd);
        if (!v) return;
        if (g_pendingFocusOut == hwnd) g_pendingFocusOut = nullptr;
        GtkWidget* widget = v->toplevel ? v->toplevel : v->fixed;
        GtkIMContext* im = v->im;
        const bool detached = v->detached;
        InputCatcher::forget(hwnd);
        releaseBacking(*v);
        views.erase(hwnd);
        gtk_widget_destroy(widget);
        if (detached) g_object_unref(widget);
        if (im) g_object_unref(im);
    }

    // The drawing area takes the model's size; a top-level window is asked for the model's place unless
    // the window system already gave it (`reported`: a place it reported, now the model's).
    void applyGeometry(HWND hwnd, bool reported = false) {
        View* v = find(hwnd);
        if (!v) return;
        RECT client;
        GetClientRect(hwnd, &client);
        const int w = std::max(1, toLogical(client.right)), h = std::max(1, toLogical(client.bottom));
        gtk_widget_set_size_request(v->area, w, h);
        if (reported) return;
        if (v->child) {
            gtk_widget_set_size_request(v->fixed, w, h);
            HWND parent = GetParent(hwnd);
            if (View* p = find(parent)) {
                POINT origin{0, 0}, parentOrigin{0, 0};
                ClientToScreen(hwnd, &origin);
                ClientToScreen(parent, &parentOrigin);
                if (gtk_widget_get_parent(v->fixed) == p->fixed)
                    gtk_fixed_move(GTK_FIXED(p->fixed), v->fixed, toLogical(origin.x - parentOrigin.x),
                                   toLogical(origin.y - parentOrigin.y));
            }
        } else {
            RECT r;
            GetWindowRect(hwnd, &r);
            const RECT asked{toLogical(r.left) * g_scale, toLogical(r.top) * g_scale,
                             (toLogical(r.left) + w) * g_scale, (toLogical(r.top) + h) * g_scale};
            if (v->requested.empty() || !EqualRect(&v->requested.back(), &asked)) {
                // The window manager answers them in order or not at all; an animation's steps can all
                // be on their way at once.
                if (v->requested.size() == 32) v->requested.erase(v->requested.begin());
                v->requested.push_back(asked);
            }
            gtk_window_move(GTK_WINDOW(v->toplevel), toLogical(r.left), toLogical(r.top));
            gtk_window_resize(GTK_WINDOW(v->toplevel), w, h);
        }
    }

    void applyStyles(HWND hwnd) {
        View* v = find(hwnd);
        if (!v) return;
        const DWORD ex = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
        gtk_widget_set_sensitive(v->fixed, IsWindowEnabled(hwnd));
        if (!v->toplevel) return;
        GtkWindow* w = GTK_WINDOW(v->toplevel);
        gtk_window_set_keep_above(w, (ex & WS_EX_TOPMOST) != 0);
        gtk_window_set_skip_taskbar_hint(w, (ex & WS_EX_TOOLWINDOW) != 0);
        gtk_window_set_skip_pager_hint(w, (ex & WS_EX_TOOLWINDOW) != 0);
        gtk_window_set_accept_focus(w, (ex & WS_EX_NOACTIVATE) == 0);
        gtk_window_set_focus_on_map(w, (ex & WS_EX_NOACTIVATE) == 0);
        HWND owner = GetWindow(hwnd, GW_OWNER);
        View* o = owner ? find(owner) : nullptr;
        gtk_window_set_transient_for(w, o && o->toplevel ? GTK_WINDOW(o->toplevel) : nullptr);
        // A see-through window needs an alpha visual, chosen before the window is realised.
        if ((ex & WS_EX_LAYERED) && !gtk_widget_get_realized(v->toplevel)) {
            GdkScreen* screen = gtk_widget_get_screen(v->toplevel);
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
                visual && gdk_screen_is_composited(screen))
                gtk_widget_set_visual(v->toplevel, visual);
        }
        if (ex & WS_EX_TRANSPARENT) {
            if (gtk_widget_get_realized(v->toplevel)) {
                cairo_region_t* empty = cairo_region_create();
                gdk_window_input_shape_combine_region(gtk_widget_get_window(v->toplevel), empty, 0, 0);
                cairo_region_destroy(empty);
            }
        }
    }

    void geometryChanged(HWND hwnd) override { applyGeometry(hwnd); }

    void visibilityChanged(HWND hwnd) override {
        View* v = find(hwnd);
        if (!v) return;
        GtkWidget* widget = v->toplevel ? v->toplevel : v->fixed;
        const bool visible = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & WS_VISIBLE;
        // Minimised with no window manager to keep it: off the screen until it is restored.
        const bool parked = v->toplevel && IsIconic(hwnd) && !windowManagerIconifies(v->toplevel);
        if (visible && !parked) {
            const SizeHints hints = sizeHintsOf(hwnd, g_scale);  // before the window manager maps it
            if (!(v = find(hwnd))) return;
            if (v->toplevel) giveSizeHints(v->toplevel, hints);
            showOwn(*v);
            applyStyles(hwnd);
            applyRegion(hwnd);
        } else {
            gtk_widget_hide(widget);
        }
    }

    // Shows a window's own widgets and, within them, the child windows whose own style says visible. A
    // child window the program hid (a page behind the one shown) stays hidden, so showing a window again
    // never brings it back over its siblings; widgets put in by others (a browser's view) keep the
    // visibility their owner gave them.
    void showOwn(const View& v) {
        // Showing may map the window and run handlers that add views: nothing of `v` is read after.
        GtkWidget *area = v.area, *fixed = v.fixed, *toplevel = v.toplevel;
        gtk_container_foreach(
            GTK_CONTAINER(v.fixed),
            [](GtkWidget* widget, gpointer data) {
                auto* self = static_cast<Presenter*>(data);
                HWND hwnd = static_cast<HWND>(g_object_get_data(G_OBJECT(widget), "corvo-hwnd"));
                View* child = hwnd ? self->find(hwnd) : nullptr;
                if (child == nullptr || child->fixed != widget) return;
                if (static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & WS_VISIBLE) self->showOwn(*child);
            },
            this);
        gtk_widget_show(area);
        gtk_widget_show(fixed);
        if (toplevel) gtk_widget_show(toplevel);
    }

    void stateChanged(HWND hwnd) override {
        View* v = find(hwnd);
        if (!v || !v->toplevel) return;
        GtkWindow* w = GTK_WINDOW(v->toplevel);
        const bool iconic = IsIconic(hwnd), zoomed = IsZoomed(hwnd);
        GdkWindow* gdk = gtk_widget_get_realized(v->toplevel) ? gtk_widget_get_window(v->toplevel) : nullptr;
        const GdkWindowState shown = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
        if (zoomed != ((shown & GDK_WINDOW_STATE_MAXIMIZED) != 0)) {
            if (zoomed)
                gtk_window_maximize(w);
            else
                gtk_window_unmaximize(w);
        }
        if (!windowManagerIconifies(v->toplevel)) {
            visibilityChanged(hwnd);
            return;
        }
        if (iconic != ((shown & GDK_WINDOW_STATE_ICONIFIED) != 0)) {
            if (iconic)
                gtk_window_iconify(w);
            else
                gtk_window_deiconify(w);
        }
    }

    void styleChanged(HWND hwnd) override {
        applyStyles(hwnd);
        reparent(hwnd);
    }

    // A child's container follows its parent; without one it is kept aside (with what it holds, such as
    // a browser's view) until it gets a parent again or is destroyed.
    void reparent(HWND hwnd) {
        View* v = find(hwnd);
        if (!v || !v->child) return;
        View* p = find(GetParent(hwnd));
        GtkWidget* current = gtk_widget_get_parent(v->fixed);
        GtkWidget* wanted = p ? p->fixed : nullptr;
        if (current == wanted) return;
        g_object_ref(v->fixed);
        if (current) gtk_container_remove(GTK_CONTAINER(current), v->fixed);
        if (wanted) {
            gtk_fixed_put(GTK_FIXED(wanted), v->fixed, 0, 0);
            g_object_unref(v->fixed);
            if (v->detached) g_object_unref(v->fixed);
            v->detached = false;
            applyGeometry(hwnd);
        } else if (v->detached) {
            g_object_unref(v->fixed);
        } else {
            v->detached = true;
        }
    }

    void textChanged(HWND hwnd) override {
        View* v = find(hwnd);
        if (!v || !v->toplevel) return;
        wchar_t title[256];
        GetWindowTextW(hwnd, title, 256);
        gtk_window_set_title(GTK_WINDOW(v->toplevel), plat::wideToUtf8(title).c_str());
    }

    void iconChanged(HWND hwnd) override {
        View* v = find(hwnd);
        if (!v || !v->toplevel) return;
        const std::wstring file = plat::icons::windowIcon(hwnd);
        if (file.empty())
            gtk_window_set_icon(GTK_WINDOW(v->toplevel), nullptr);
        else
            gtk_window_set_icon_from_file(GTK_WINDOW(v->toplevel), plat::wideToUtf8(file).c_str(), nullptr);
    }

    void raised(HWND hwnd) override {
        View* v = find(hwnd);
        if (v && v->toplevel && gtk_widget_get_realized(v->toplevel))
            gdk_window_raise(gtk_widget_get_window(v->toplevel));
    }

    void activated(HWND hwnd) override {
        View* v = find(hwnd);
        if (!v) return;
        if (v->toplevel) {
            if (!(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)) & WS_EX_NOACTIVATE) &&
                gtk_widget_get_visible(v->toplevel))
                gtk_window_present_with_time(GTK_WINDOW(v->toplevel), lastUserTime());
        } else {
            gtk_widget_grab_focus(v->area);
        }
    }

    void invalidated(HWND hwnd, const RECT& r) override {
        View* v = find(hwnd);
        if (!v) return;
        const int x = toLogical(r.left), y = toLogical(r.top);
        gtk_widget_queue_draw_area(v->area, x, y, toLogical(r.right) - x + 1, toLogical(r.bottom) - y + 1);
    }

    void applyRegion(HWND hwnd) {
        View* v = find(hwnd);
        if (!v || !v->toplevel || !gtk_widget_get_realized(v->toplevel)) return;
        // Its painting already leaves out what lies outside the region: the shape follows the paint.
        if (shapesFromAlpha(hwnd, v->toplevel)) return;
        const RegionObject* region = plat::windows::windowRegion(hwnd);
        GdkWindow* window = gtk_widget_get_window(v->toplevel);
        if (!region) {
            gdk_window_shape_combine_region(window, nullptr, 0, 0);
            return;
        }
        // The region as row spans in logical pixels.
        cairo_region_t* shape = cairo_region_create();
        const RECT& b = region->box;
        for (int y = b.top; y < b.bottom; y += g_scale) {
            int left = b.right, right = b.left;
            for (int x = b.left; x < b.right; ++x)
                if (region->contains(POINT{x, y})) {
                    left = x;
                    break;
                }
            for (int x = b.right - 1; x >= b.left; --x)
                if (region->contains(POINT{x, y})) {
                    right = x + 1;
                    break;
                }
            if (right > left) {
                cairo_rectangle_int_t row{toLogical(left), toLogical(y),
                                          std::max(1, toLogical(right) - toLogical(left)), 1};
                cairo_region_union_rectangle(shape, &row);
            }
        }
        gdk_window_shape_combine_region(window, shape, 0, 0);
        cairo_region_destroy(shape);
    }

    void regionChanged(HWND hwnd) override { applyRegion(hwnd); }

    void cursorChanged(int id) override {
        const char* name = "default";
        switch (id) {
            case 32513:
                name = "text";
                break;
            case 32514:
                name = "wait";
                break;
            case 32515:
                name = "crosshair";
                break;
            case 32642:
                name = "nwse-resize";
                break;
            case 32643:
                name = "nesw-resize";
                break;
            case 32644:
                name = "ew-resize";
                break;
            case 32645:
                name = "ns-resize";
                break;
            case 32646:
                name = "move";
                break;
            case 32648:
                name = "not-allowed";
                break;
            case 32649:
                name = "pointer";
                break;
            default:
                break;
        }
        GdkDisplay* display = gdk_display_get_default();
        GdkCursor* cursor = gdk_cursor_new_from_name(display, name);
        for (auto& [hwnd, v] : views)
            if (gtk_widget_get_realized(v.area)) gdk_window_set_cursor(gtk_widget_get_window(v.area), cursor);
        InputCatcher::setCursor(cursor);
        if (cursor) g_object_unref(cursor);
    }

    bool pointerPosition(POINT* point) override {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return false;
        int x, y;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        *point = POINT{x * g_scale, y * g_scale};
        return true;
    }

    void beginDrag(HWND hwnd, LRESULT hit, POINT screen) override {
        View* v = find(GetAncestor(hwnd, GA_ROOT));
        if (!v || !v->toplevel) return;
        GtkWindow* w = GTK_WINDOW(v->toplevel);
        const int x = toLogical(screen.x), y = toLogical(screen.y);
        if (hit == HTCAPTION) {
            gtk_window_begin_move_drag(w, g_lastPressButton, x, y, g_lastPressTime);
            return;
        }
        GdkWindowEdge edge;
        switch (hit) {
            case HTLEFT:
                edge = GDK_WINDOW_EDGE_WEST;
                break;
            case HTRIGHT:
                edge = GDK_WINDOW_EDGE_EAST;
                break;
            case HTTOP:
                edge = GDK_WINDOW_EDGE_NORTH;
                break;
            case HTBOTTOM:
                edge = GDK_WINDOW_EDGE_SOUTH;
                break;
            case HTTOPLEFT:
                edge = GDK_WINDOW_EDGE_NORTH_WEST;
                break;
            case HTTOPRIGHT:
                edge = GDK_WINDOW_EDGE_NORTH_EAST;
                break;
            case HTBOTTOMLEFT:
                edge = GDK_WINDOW_EDGE_SOUTH_WEST;
                break;
            default:
                edge = GDK_WINDOW_EDGE_SOUTH_EAST;
                break;
        }
        gtk_window_begin_resize_drag(w, edge, g_lastPressButton, x, y, g_lastPressTime);
    }

    // ---- GTK callbacks ------------------------------------------------------------------------

    static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer data) {
        auto hwnd = static_cast<HWND>(data);
        if (!IsWindow(hwnd)) return TRUE;
        double x1, y1, x2, y2;
        cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
        cairo_save(cr);
        // Painting works in device pixels.
        cairo_scale(cr, 1.0 / g_scale, 1.0 / g_scale);
        DeviceContext dc;
        dc.surface = cr;
        dc.window = hwnd;
        const RECT area{
            static_cast<LONG>(std::floor(x1 * g_scale)), static_cast<LONG>(std::floor(y1 * g_scale)),
            static_cast<LONG>(std::ceil(x2 * g_scale)), static_cast<LONG>(std::ceil(y2 * g_scale))};
        View* v = g_presenter ? g_presenter->find(hwnd) : nullptr;
        if (v && shapesFromAlpha(hwnd, v->toplevel)) {
            g_presenter->drawShaped(hwnd, cr, area);
        } else {
            // A compositing manager came: the window blends again, whole.
            if (v && v->alphaShape) {
                releaseBacking(*v);
                g_idle_add(&Presenter::applyAlphaShape, hwnd);
            }
            plat::windows::paint(hwnd, &dc, area);
        }
        cairo_restore(cr);
        return TRUE;
    }

    // Gives the window the X shape of its painted pixels (device pixels, as the X server counts them),
    // or none when it no longer has one.
    static gboolean applyAlphaShape(gpointer data) {
        View* v = g_presenter ? g_presenter->find(static_cast<HWND>(data)) : nullptr;
        if (!v || !v->toplevel || !gtk_widget_get_realized(v->toplevel)) return G_SOURCE_REMOVE;
        GdkWindow* window = gtk_widget_get_window(v->toplevel);
        GdkDisplay* display = gdk_window_get_display(window);
        if (!GDK_IS_X11_DISPLAY(display)) return G_SOURCE_REMOVE;
        // Between its painted pixels the pointer goes to what lies below: a catcher takes it there for
        // the window, unless the window takes none at all.
        const auto hwnd = static_cast<HWND>(data);
        InputCatcher::follow(hwnd, v->toplevel, v->area,
                             v->alphaShape && !(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT),
                             [](unsigned button, guint32 time) {
                                 g_lastPressTime = time;
                                 g_lastPressButton = static_cast<int>(button);
                             });
        if (!v->alphaShape) {
            XShapeCombineMask(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(window),
                              ShapeBounding, 0, 0, 0 /* no mask: the whole window */, ShapeSet);
            return G_SOURCE_REMOVE;
        }
        std::vector<XRectangle> rectangles(static_cast<size_t>(cairo_region_num_rectangles(v->alphaShape)));
        for (size_t i = 0; i < rectangles.size(); ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(v->alphaShape, static_cast<int>(i), &r);
            rectangles[i] =
                XRectangle{static_cast<short>(r.x), static_cast<short>(r.y),
                           static_cast<unsigned short>(r.width), static_cast<unsigned short>(r.height)};
        }
        XShapeCombineRectangles(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(window),
                                ShapeBounding, 0, 0, rectangles.data(), static_cast<int>(rectangles.size()),
                                ShapeSet, YXBanded);
        return G_SOURCE_REMOVE;
    }

    // Paints a see-through window into its backing with the alpha its skin gives, shapes the window to
    // the painted pixels and shows them opaque. `cr` works in device pixels.
    void drawShaped(HWND hwnd, cairo_t* cr, const RECT& asked) {
        View* v = find(hwnd);
        if (!v) return;
        RECT client;
        GetClientRect(hwnd, &client);
        const int width = std::max(1, static_cast<int>(client.right)),
                  height = std::max(1, static_cast<int>(client.bottom));
        RECT area = asked;
        if (!v->backing || cairo_image_surface_get_width(v->backing) != width ||
            cairo_image_surface_get_height(v->backing) != height) {
            releaseBacking(*v);
            v->backing = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
            area = RECT{0, 0, width, height};  // a new backing holds nothing yet
        }
        cairo_surface_t* backing = v->backing;
        cairo_surface_reference(backing);
        {
            cairo_t* painter = cairo_create(backing);
            cairo_rectangle(painter, area.left, area.top, area.right - area.left, area.bottom - area.top);
            cairo_clip(painter);
            cairo_set_operator(painter, CAIRO_OPERATOR_CLEAR);
            cairo_paint(painter);
            cairo_set_operator(painter, CAIRO_OPERATOR_OVER);
            DeviceContext dc;
            dc.surface = painter;
            dc.window = hwnd;
            plat::windows::paint(hwnd, &dc, area);
            cairo_destroy(painter);
        }
        // Painting may have destroyed the window or changed its views.
        v = find(hwnd);
        if (v && v->backing == backing && v->toplevel && gtk_widget_get_realized(v->toplevel)) {
            cairo_region_t* shape = gdk_cairo_region_create_from_surface(backing);
            if (!v->alphaShape || !cairo_region_equal(shape, v->alphaShape)) {
                if (v->alphaShape) cairo_region_destroy(v->alphaShape);
                v->alphaShape = shape;
                // Given after the paint, straight to the X server: GDK does not pass a toplevel's
                // shape set from a draw handler on, and keeps its own shape of the window apart.
                g_idle_add(&Presenter::applyAlphaShape, hwnd);
            } else {
                cairo_region_destroy(shape);
            }
            cairo_surface_t* opaque = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
            copyUnpremultiplied(backing, opaque, asked);
            cairo_save(cr);
            cairo_rectangle(cr, asked.left, asked.top, asked.right - asked.left, asked.bottom - asked.top);
            cairo_clip(cr);
            cairo_set_source_surface(cr, opaque, 0, 0);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_surface_destroy(opaque);
        }
        cairo_surface_destroy(backing);
    }

    static gboolean onButton(GtkWidget* widget, GdkEventButton* event, gpointer data) {
        auto hwnd = static_cast<HWND>(data);
        if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS)
            return TRUE;  // doubles come from the input queue
        plat::input::Button button;
        if (event->button == 1)
            button = plat::input::Button::Left;
        else if (event->button == 3)
            button = plat::input::Button::Right;
        else if (event->button == 2)
            button = plat::input::Button::Middle;
        else
            return FALSE;
        const bool down = event->type == GDK_BUTTON_PRESS;
        if (down) {
            g_lastPressTime = event->time;
            g_lastPressButton = static_cast<int>(event->button);
            if (gtk_widget_get_can_focus(widget) && !gtk_widget_has_focus(widget))
                gtk_widget_grab_focus(widget);
        }
        plat::input::mouseButton(hwnd, button, down, devicePoint(event->x, event->y));
        return TRUE;
    }

    static gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
        plat::input::mouseMove(static_cast<HWND>(data), devicePoint(event->x, event->y));
        return TRUE;
    }

    static gboolean onLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
        // Off a shaped window's painted pixel onto its catcher: still over the window.
        if (event->detail != GDK_NOTIFY_INFERIOR && event->mode == GDK_CROSSING_NORMAL &&
            !InputCatcher::holdsPointer(static_cast<HWND>(data)))
            plat::input::mouseLeft(static_cast<HWND>(data));
        return FALSE;
    }

    static gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
        static double smooth = 0;
        int delta = 0;
        if (event->direction == GDK_SCROLL_UP)
            delta = WHEEL_DELTA;
        else if (event->direction == GDK_SCROLL_DOWN)
            delta = -WHEEL_DELTA;
        else if (event->direction == GDK_SCROLL_SMOOTH) {
            smooth -= event->delta_y * WHEEL_DELTA;
            delta = static_cast<int>(smooth);
            smooth -= delta;
        }
        if (delta) plat::input::mouseWheel(static_cast<HWND>(data), devicePoint(event->x, event->y), delta);
        return TRUE;
    }

    static gboolean onConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
        auto hwnd = static_cast<HWND>(data);
        int x = event->x, y = event->y;
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        RECT r{x * g_scale, y * g_scale, (x + event->width) * g_scale, (y + event->height) * g_scale};
        InputCatcher::placed(hwnd, r);  // where the window is on the screen, whatever the model makes of it
        // An event can be older than the model: a maximise, then a restore before the answer to the
        // first arrives, or the steps of a slide the window manager lags behind. One that answers an
        // earlier request while later ones are on their way is passed over, so a late event never puts
        // back a place or size the window has left; one that answers none is the window manager's own
        // doing (or its change to a request) and is taken.
        if (g_presenter)
            if (View* v = g_presenter->find(hwnd)) {
                auto& asked = v->requested;
                const auto answered = std::find_if(asked.begin(), asked.end(),
                                                   [&](const RECT& a) { return EqualRect(&a, &r); });
                if (answered != asked.end()) {
                    const bool latest = answered + 1 == asked.end();
                    v->answered = *answered;
                    asked.erase(asked.begin(), answered + 1);
                    if (!latest) return FALSE;
                } else if (!asked.empty()) {
                    // The second notice of the answer read last, or half an answer still to come (a
                    // move and a resize are answered one at a time: the requested place with the old
                    // size, or the old place with the requested size).
                    if (v->answered && EqualRect(&*v->answered, &r)) return FALSE;
                    const bool half = std::any_of(asked.begin(), asked.end(), [&](const RECT& a) {
                        return (a.left == r.left && a.top == r.top) ||
                               (a.right - a.left == r.right - r.left && a.bottom - a.top == r.bottom - r.top);
                    });
                    if (half) return FALSE;
                    asked.clear();
                }
            }
        RECT model;
        GetWindowRect(hwnd, &model);
        if (EqualRect(&r, &model)) return FALSE;
        plat::windows::configured(hwnd, r);
        // The window manager's own size (an edge or corner dragged, a maximise of its own): the skin was
        // laid out for it on WM_SIZE, and the drawing area grows or shrinks with the window. Should the
        // window have answered with a place of its own, that one is asked for.
        if (g_presenter && IsWindow(hwnd)) {
            GetWindowRect(hwnd, &model);
            g_presenter->applyGeometry(hwnd, EqualRect(&r, &model) != FALSE);
        }
        return FALSE;
    }

    // The window manager's own minimise, maximise and restore; the presenter's own requests come back
    // here too and then match the model already.
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        const auto watched = GdkWindowState(GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED);
        if (!(event->changed_mask & watched) || (event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN))
            return FALSE;
        auto hwnd = static_cast<HWND>(data);
        if (IsWindow(hwnd))
            plat::windows::stateReported(hwnd, (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0,
                                         (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
        return FALSE;
    }

    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
        SendMessageW(static_cast<HWND>(data), WM_CLOSE, 0, 0);
        return TRUE;
    }

    // A top-level destroyed while its window lives: another client (or the window manager, with its
    // frame) destroyed its X window and GTK the widget. The window ends too, so that its keeper makes a
    // new one and nothing draws to the dead widget (the children's widgets stand until after this).
    static void onToplevelDestroyed(GtkWidget* widget, gpointer data) {
        auto hwnd = static_cast<HWND>(data);
        View* v = g_presenter ? g_presenter->find(hwnd) : nullptr;
        if (v != nullptr && v->toplevel == widget) DestroyWindow(hwnd);
    }

    static gboolean flushFocusOut(gpointer) {
        g_focusOutIdle = 0;
        HWND left = g_pendingFocusOut;
        g_pendingFocusOut = nullptr;
        if (left && IsWindow(left)) plat::windows::focusLeft(left, nullptr);
        return G_SOURCE_REMOVE;
    }

    static gboolean onFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
        auto hwnd = static_cast<HWND>(data);
        // A focus-out of another of our windows in the same turn: the change carries this window.
        if (g_focusOutIdle) {
            g_source_remove(g_focusOutIdle);
            g_focusOutIdle = 0;
            g_pendingFocusOut = nullptr;
        }
        if (g_presenter)
            if (View* v = g_presenter->find(hwnd); v && v->im) gtk_im_context_focus_in(v->im);
        plat::windows::focusArrived(hwnd);
        // Modifiers let go while the keyboard was elsewhere are released in the key state now.
        const auto held = static_cast<guint>(
            gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(gdk_display_get_default())));
        releaseLostModifiers(keyTarget(hwnd, nullptr), held, 0);
        return FALSE;
    }

    // Where a top-level's keys go: the model's focus inside it, else the focused widget's window.
    static HWND keyTarget(HWND toplevel, GtkWidget* focus) {
        HWND target = focus ? static_cast<HWND>(g_object_get_data(G_OBJECT(focus), "corvo-hwnd")) : toplevel;
        if (HWND modelFocus = GetFocus(); modelFocus && GetAncestor(modelFocus, GA_ROOT) == toplevel)
            target = modelFocus;
        return target;
    }

    // `state` is the display's modifier mask; a key event's own modifier (`keyval`) is left to the event.
    static void releaseLostModifiers(HWND target, guint state, guint keyval) {
        const UINT own = keyval ? virtualKeyFromKeyval(keyval) : 0;
        auto held = [&](UINT vk, guint mask) { return vk == own || (state & mask) != 0; };
        plat::input::modifiersHeld(target, held(VK_SHIFT, GDK_SHIFT_MASK), held(VK_CONTROL, GDK_CONTROL_MASK),
                                   held(VK_MENU, GDK_MOD1_MASK));
    }

    static gboolean onFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
        auto hwnd = static_cast<HWND>(data);
        if (g_presenter)
            if (View* v = g_presenter->find(hwnd); v && v->im) gtk_im_context_focus_out(v->im);
        g_pendingFocusOut = hwnd;
        if (!g_focusOutIdle) g_focusOutIdle = g_idle_add(&Presenter::flushFocusOut, nullptr);
        return FALSE;
    }

    static gboolean onKey(GtkWidget* widget, GdkEventKey* event, gpointer data) {
        auto hwnd = static_cast<HWND>(data);
        // A foreign widget with the focus (a browser view) gets its keys untouched.
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget));
        if (focus && !g_object_get_data(G_OBJECT(focus), "corvo-hwnd")) return FALSE;
        const HWND target = keyTarget(hwnd, focus);
        releaseLostModifiers(target, event->state, event->keyval);
        const bool down = event->type == GDK_KEY_PRESS;
        if (const UINT vk = virtualKeyFromKeyval(event->keyval)) plat::input::key(target, vk, down);
        if (g_presenter)
            if (View* v = g_presenter->find(hwnd); v && v->im) {
                g_object_set_data(G_OBJECT(v->im), "corvo-target", target);
                gtk_im_context_filter_keypress(v->im, event);
            }
        return TRUE;
    }

    static void onCommit(GtkIMContext* im, const char* text, gpointer data) {
        auto target = static_cast<HWND>(g_object_get_data(G_OBJECT(im), "corvo-target"));
        if (!target) target = static_cast<HWND>(data);
        for (wchar_t ch : plat::utf8ToWide(text)) plat::input::character(target, ch);
    }
};

}  // namespace

bool installPresenter() {
    if (g_presenter) return true;
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return false;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    g_scale = primary ? std::max(1, gdk_monitor_get_scale_factor(primary)) : 1;
    std::vector<plat::windows::Monitor> monitors;
    int screenRight = 0, screenBottom = 0;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        GdkRectangle g, w;
        gdk_monitor_get_geometry(m, &g);
        gdk_monitor_get_workarea(m, &w);
        plat::windows::Monitor mon;
        mon.bounds =
            RECT{g.x * g_scale, g.y * g_scale, (g.x + g.width) * g_scale, (g.y + g.height) * g_scale};
        mon.work = RECT{w.x * g_scale, w.y * g_scale, (w.x + w.width) * g_scale, (w.y + w.height) * g_scale};
        mon.primary = m == primary;
        screenRight = std::max<int>(screenRight, mon.bounds.right);
        screenBottom = std::max<int>(screenBottom, mon.bounds.bottom);
        monitors.push_back(mon);
    }
    plat::windows::setMonitors(monitors);
    plat::sysinfo::setScreenSize(screenRight, screenBottom);
    GdkScreen* screen = gdk_screen_get_default();
    const double resolution = screen ? gdk_screen_get_resolution(screen) : 96.0;
    plat::windows::setDpi(
        std::max(96 * g_scale, static_cast<int>(std::lround(resolution > 0 ? resolution : 96.0))));
    DuiLib::CPaintManagerUI::SetCompositing(screen && gdk_screen_is_composited(screen));
    g_signal_connect(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change",
        G_CALLBACK(+[](GtkClipboard*, GdkEvent* event, gpointer) {
            // Another program copied: pasting asks the display again.
            if (event->owner_change.owner == nullptr ||
                !gdk_x11_window_lookup_for_display(gdk_display_get_default(),
                                                   gdk_x11_window_get_xid(event->owner_change.owner)))
                g_ownsClipboard = false;
        }),
        nullptr);
    passErrorsOfWindowsGone();
    g_presenter = new Presenter;  // lives as long as the process: windows may outlive any owner
    plat::windows::setPresenter(g_presenter);
    dui::detail::setClipboardHooks(
        dui::detail::ClipboardHooks{[](const std::wstring& text) {
                                        g_ownClipboard = text;
                                        g_ownsClipboard = true;
                                        const std::string utf8 = plat::wideToUtf8(text);
                                        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                                               utf8.c_str(), static_cast<gint>(utf8.size()));
                                    },
                                    []() -> std::wstring {
                                        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                                        if (g_ownsClipboard) return g_ownClipboard;
                                        gchar* text = gtk_clipboard_wait_for_text(clipboard);
                                        std::wstring out = text ? plat::utf8ToWide(text) : std::wstring();
                                        g_free(text);
                                        return out;
                                    }});
    return true;
}

bool presenterInstalled() { return g_presenter != nullptr; }

GtkWidget* containerOf(HWND window) {
    if (!g_presenter) return nullptr;
    View* v = g_presenter->find(window);
    return v ? v->fixed : nullptr;
}

GtkWidget* toplevelOf(HWND window) {
    if (!g_presenter) return nullptr;
    View* v = g_presenter->find(GetAncestor(window, GA_ROOT));
    return v ? v->toplevel : nullptr;
}

HWND windowOf(GtkWidget* widget) {
    for (; widget; widget = gtk_widget_get_parent(widget))
        if (auto hwnd = static_cast<HWND>(g_object_get_data(G_OBJECT(widget), "corvo-hwnd"))) return hwnd;
    return nullptr;
}

int scaleFactor() { return g_scale; }

}  // namespace dui::gtk
