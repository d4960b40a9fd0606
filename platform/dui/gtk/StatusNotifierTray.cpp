// Tray icons as StatusNotifierItem objects on the session bus.
#include "StatusNotifierTray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "WinGdi.h"
#include "WinShellIcons.h"
#include "WinUtf.h"

namespace {

// Shows one tray icon to the desktop's status notifier watcher and turns the panel's calls back
// into tray clicks. startStatusNotifier checks that a watcher is on the bus, installs a Tray as
// host and replays the icons already recorded. The Tray exports an object for the icon it takes,
// registers it with the watcher, and answers property reads from its stored copy. Activate and
// ContextMenu travel the other way, through plat::tray::click to the icon's window. The calls
// share g_tray, so stopStatusNotifier must run before a start can build a new host.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
// Passed as the last argument of plat::tray::click: Activate sends the first, ContextMenu the
// second.
constexpr LPARAM kLeftPress = 513;
constexpr LPARAM kRightRelease = 517;

// GDBus parses this text at run time and lets through only what it declares, so a property added
// here also needs a branch in getProperty.
const char kItemXml[] =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' "
    "direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' "
    "direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' "
    "direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' "
    "direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewToolTip'/><signal name='NewStatus'>"
    "<arg name='status' type='s'/></signal>"
    "</interface></node>";

// Holds at most one icon at a time in shown_; calls about an icon with another window or id are
// ignored. It passes itself as a raw pointer to the name watch and the exported object, so both
// must end before it does.
class Tray : public plat::tray::Host {
public:
    explicit Tray(GDBusConnection* bus) : bus_(bus) {
        g_object_ref(bus_);
        GError* error = nullptr;
        // A parse failure leaves info_ null, and exportItem then exports nothing.
        info_ = g_dbus_node_info_new_for_xml(kItemXml, &error);
        if (error != nullptr) g_error_free(error);
        static int counter = 0;
        // The process id and counter keep names apart: in process 4242 the first Tray is
        // org.kde.StatusNotifierItem-4242-1, and one made after a stop ends in -2.
        busName_ =
            "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &Tray::watcherAppeared, nullptr, this, nullptr);
    }
    ~Tray() override {
        // The object and the watch go first, because both use the connection that is released
        // last.
        unexport();
        if (watch_ != 0) g_bus_unwatch_name(watch_);
        if (info_ != nullptr) g_dbus_node_info_unref(info_);
        g_object_unref(bus_);
    }

    void added(const plat::tray::Icon& icon) override {
        if (shown_) return;  // one item: the others stay records
        shown_ = icon;
        // Must come before registering: registerWithWatcher does nothing while registration_ is 0.
        exportItem();
        // Until the watch has seen the watcher, its first report registers the item: once per appearance.
        if (watcherSeen_) registerWithWatcher();
    }
    void changed(const plat::tray::Icon& icon) override {
        if (!shown_ || shown_->window != icon.window || shown_->id != icon.id) return;
        const bool newIcon = shown_->iconFile != icon.iconFile;
        const bool newTip = shown_->tip != icon.tip;
        // Stored before the signals go out, since a panel answers them by reading properties, and
        // getProperty takes those from shown_.
        shown_ = icon;
        if (newIcon) emit("NewIcon");
        if (newTip) {
            emit("NewTitle");
            emit("NewToolTip");
        }
    }
    // Ends the export and frees the slot, so that the next added() can take it under the same bus
    // name.
    void removed(const plat::tray::Icon& icon) override {
        if (!shown_ || shown_->window != icon.window || shown_->id != icon.id) return;
        unexport();
        shown_.reset();
    }

private:
    static void watcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        // A watcher that starts (or restarts) knows nothing of us: register again.
        auto* tray = static_cast<Tray*>(self);
        // From here on, added() registers a new icon itself; an icon already shown is registered
        // by the next line.
        tray->watcherSeen_ = true;
        tray->registerWithWatcher();
    }
    static void watcherVanished(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<Tray*>(self)->watcherSeen_ = false;
    }

    // Does nothing when already exported. The null in the vtable is the property setter, not
    // needed because every property is declared read-only.
    void exportItem() {
        if (registration_ != 0 || info_ == nullptr) return;
        static const GDBusInterfaceVTable vtable = {&Tray::callMethod, &Tray::getProperty, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus_, kItemPath, info_->interfaces[0], &vtable,
                                                          this, nullptr, nullptr);
        nameOwner_ = g_bus_own_name_on_connection(bus_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                  nullptr, nullptr, nullptr, nullptr);
    }

    // Zeroing the ids makes a second call harmless, as when removed() is followed by the
    // destructor.
    void unexport() {
        if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
        registration_ = 0;
        if (nameOwner_ != 0) g_bus_unown_name(nameOwner_);
        nameOwner_ = 0;
    }

    // Sends the bus name only, so the object has to sit at kItemPath, where watchers look for it.
    // The call has no callback: a failed registration goes unnoticed here.
    void registerWithWatcher() {
        if (!shown_ || registration_ == 0) return;
        g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               nullptr, nullptr, nullptr);
    }

    // Broadcasts without arguments, which suits NewIcon, NewTitle and NewToolTip but not
    // NewStatus, declared with a string.
    void emit(const char* signal) {
        if (registration_ == 0) return;
        g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
    }

    // Reads the icon file anew at each call and returns a floating variant for the caller to
    // consume. Without a file, or with one that fails to load, the array is empty but still of the
    // right type.
    GVariant* pixmaps() const {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
        GdkPixbuf* pixbuf = nullptr;
        if (shown_ && !shown_->iconFile.empty())
            pixbuf = gdk_pixbuf_new_from_file(plat::wideToUtf8(shown_->iconFile).c_str(), nullptr);
        if (pixbuf != nullptr) {
            // Gives four channels per pixel whatever the file had, which the x * 4 step below
            // relies on.
            GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
            const int w = gdk_pixbuf_get_width(rgba);
            const int h = gdk_pixbuf_get_height(rgba);
            const int stride = gdk_pixbuf_get_rowstride(rgba);
            const guchar* pixels = gdk_pixbuf_get_pixels(rgba);
            // ARGB32 in network byte order, as the item's icon format asks.
            std::vector<guchar> argb;
            argb.reserve(static_cast<size_t>(w) * h * 4);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Rows are reached through the stride because they may be padded beyond w * 4
                    // bytes.
                    const guchar* p = pixels + y * stride + x * 4;
                    // Alpha moves to the front: RGBA 10, 20, 30, 255 is stored as 255, 10, 20, 30.
                    argb.insert(argb.end(), {p[3], p[0], p[1], p[2]});
                }
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            g_variant_builder_add(&builder, "(ii@ay)", w, h, bytes);
            g_object_unref(rgba);
            g_object_unref(pixbuf);
        }
        return g_variant_builder_end(&builder);
    }

    std::string tip() const { return shown_ ? plat::wideToUtf8(shown_->tip) : std::string(); }

    // The returned variants are floating and GDBus takes them over. Title and ToolTip both carry
    // the icon's tip, empty when no icon is shown.
    static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        const std::string property = name;
        if (property == "Category") return g_variant_new_string("ApplicationStatus");
        if (property == "Id") return g_variant_new_string("CorvoPC");
        if (property == "Title") return g_variant_new_string(tray->tip().c_str());
        if (property == "Status") return g_variant_new_string("Active");
        if (property == "WindowId") return g_variant_new_int32(0);
        if (property == "IconName") return g_variant_new_string("");
        if (property == "IconPixmap") return tray->pixmaps();
        if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (property == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", tray->pixmaps(), tray->tip().c_str(), "");
        return nullptr;
    }

    static void callMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        const std::string name = method;
        // The pointer is over the panel, not over a window of ours: the owner reads it where the shell
        // says the click was.
        if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"))) {
            gint x = 0;
            gint y = 0;
            g_variant_get(parameters, "(ii)", &x, &y);
            // Done before the click below, so that the owner already finds the new position when
            // it handles it.
            if (name == "Activate" || name == "ContextMenu") ::SetCursorPos(x, y);
        }
        if (tray->shown_ && name == "Activate")
            plat::tray::click(tray->shown_->window, tray->shown_->id, kLeftPress);
        if (tray->shown_ && name == "ContextMenu")
            plat::tray::click(tray->shown_->window, tray->shown_->id, kRightRelease);
        // Each call is answered once with an empty reply, including SecondaryActivate and Scroll,
        // which have no other effect.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GDBusConnection* bus_;
    GDBusNodeInfo* info_ = nullptr;
    std::string busName_;
    guint watch_ = 0;
    guint registration_ = 0;
    guint nameOwner_ = 0;
    std::optional<plat::tray::Icon> shown_;
    bool watcherSeen_ = false;
};

Tray* g_tray = nullptr;

// Asks the bus itself and blocks for up to 2000 ms; an error or timeout counts as no watcher.
bool watcherPresent(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

}  // namespace

namespace dui::tray {

bool startStatusNotifier(GDBusConnection* bus) {
    if (g_tray != nullptr) return true;
    GDBusConnection* connection = bus;
    if (connection == nullptr) {
        connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (connection == nullptr) return false;
    } else {
        // Takes a reference so that both branches own one, and the g_object_unref calls below are
        // right for either.
        g_object_ref(connection);
    }
    if (!watcherPresent(connection)) {
        g_object_unref(connection);
        return false;
    }
    g_tray = new Tray(connection);
    // The Tray took its own reference in its constructor.
    g_object_unref(connection);
    plat::tray::setHost(g_tray);
    // Icons added before hosting began are shown too.
    for (const plat::tray::Icon& icon : plat::tray::icons()) g_tray->added(icon);
    return true;
}

void stopStatusNotifier() {
    if (g_tray == nullptr) return;
    // The host is cleared before the delete so that plat::tray is not left with a dangling
    // pointer.
    plat::tray::setHost(nullptr);
    delete g_tray;
    g_tray = nullptr;
}

}  // namespace dui::tray
