// The tray icon as a StatusNotifierItem on a private session bus with a watcher of the test's own:
// registration, the item's properties, a tip change, Activate and ContextMenu reaching the window as
// its callback message with 513 and 517, registering again when the watcher comes back, and no
// hosting without a watcher.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "GalleryWindow.h"
#include "TestPaths.h"
#include "WinShellIcons.h"
#include "gtk/StatusNotifierTray.h"
#include "testing/DuiTesting.h"

namespace {

// Lies between WM_USER and WM_USER + 0x1000, so GalleryWindow also lists it among its custom
// messages.
constexpr UINT kCallback = WM_USER + 100;

// A private bus for the test: dbus-daemon started with a fresh address, ended with the test.
class PrivateBus {
public:
    PrivateBus() {
        // With --fork the daemon goes to the background, so the shell ends and pclose can return.
        // If the program can't be started nothing is printed, address stays empty and the test
        // skips itself.
        FILE* pipe = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (pipe == nullptr) return;
        char line[512];
        if (std::fgets(line, sizeof(line), pipe) != nullptr)
            address = std::string(line, std::strcspn(line, "\n"));
        // The second line printed is the process id. Without one pid stays 0 and the destructor
        // sends no signal.
        if (std::fgets(line, sizeof(line), pipe) != nullptr) pid = std::atoi(line);
        ::pclose(pipe);
    }
    ~PrivateBus() {
        // The check matters beyond tidiness: kill with 0 would signal the test's own process
        // group.
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    // Opens a new connection on each call instead of sharing one, so the tray, the desktop and
    // each client are separate peers on the bus. The caller owns the result, which is null on
    // failure.
    GDBusConnection* connect() const {
        return g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    std::string address;
    int pid = 0;
};

// The desktop's side: owns the watcher name and records who registers.
class FakeWatcher {
public:
    explicit FakeWatcher(GDBusConnection* bus) : bus_(bus) {
        GError* error = nullptr;
        info_ = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
            "<arg name='service' type='s' direction='in'/></method></interface></node>",
            &error);
        static const GDBusInterfaceVTable vtable = {&FakeWatcher::call, nullptr, nullptr, {}};
        // The object is registered before appear() claims the name, so whoever sees the watcher's
        // name finds its method ready.
        object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info_->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
    }
    // Both callbacks hold this object's address, so the name and the object are withdrawn before
    // the members go.
    ~FakeWatcher() {
        vanish();
        g_dbus_connection_unregister_object(bus_, object_);
        g_dbus_node_info_unref(info_);
    }
    // Only asks for the name. The answer comes through the main loop and sets owned_, so callers
    // must pump until it is true.
    void appear() {
        owned_ = false;
        name_ =
            g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                         &FakeWatcher::acquired, nullptr, this, nullptr);
    }
    void vanish() {
        if (name_ != 0) g_bus_unown_name(name_);
        // Zero means no claim is held, which lets the destructor call vanish() again after a test
        // has done so.
        name_ = 0;
    }
    std::vector<std::string> registered;
    bool owned_ = false;

private:
    static void acquired(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<FakeWatcher*>(self)->owned_ = true;
    }
    // The interface declares one method, so the method name isn't looked at. The "&s" string
    // belongs to parameters and is copied into registered; the empty return value completes the
    // caller's wait.
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        static_cast<FakeWatcher*>(self)->registered.push_back(service);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    GDBusConnection* bus_;
    GDBusNodeInfo* info_ = nullptr;
    guint object_ = 0;
    guint name_ = 0;
};

class Recorder : public dui::test::GalleryWindow {
public:
    // Notes lParam, which carries the click code, and passes the message on so the base class
    // records it too.
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
        if (uMsg == kCallback) clicks.push_back(lParam);
        return GalleryWindow::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    }
    std::vector<LPARAM> clicks;
};

// Serves two queues in turn: window messages for about 5 ms, by waiting on a condition that never
// holds, then whatever GLib has ready, without blocking. The condition is tested first, so one
// that already holds returns without pumping. Gives false after about ten seconds.
bool pumpUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        dui::testing::pumpUntil([] { return false; }, std::chrono::milliseconds(5));
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    return true;
}

// A call from another connection on a thread of its own, answered while the main thread pumps.
GVariant* callFromClient(const PrivateBus& bus, const std::string& service, const char* interface,
                         const char* method, GVariant* parameters) {
    // The call blocks its thread until answered, and the answer needs the main loop; made on the
    // main thread it would wait for itself. The references captured stay valid because get() below
    // waits for the thread. The 5000 ms limit ends the call before the pump gives up.
    auto result = std::async(std::launch::async, [&, parameters] {
        GDBusConnection* client = bus.connect();
        GVariant* reply =
            g_dbus_connection_call_sync(client, service.c_str(), "/StatusNotifierItem", interface, method,
                                        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_object_unref(client);
        return reply;
    });
    pumpUntil([&] { return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    return result.get();
}

// Get answers with a variant inside a tuple. Unpacking takes a reference of its own, so the reply
// can be released while the caller keeps, and must release, the inner value.
GVariant* property(const PrivateBus& bus, const std::string& service, const char* name) {
    GVariant* reply = callFromClient(bus, service, "org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr) return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    g_variant_unref(reply);
    return boxed;
}

std::string textProperty(const PrivateBus& bus, const std::string& service, const char* name) {
    GVariant* value = property(bus, service, name);
    // A text none of the expectations uses, so an unreadable property fails with a clear message
    // instead of a crash.
    if (value == nullptr) return "(none)";
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
}

}  // namespace

TEST(DuiTray, TheIconIsAStatusNotifierItemThatClicksReachTheWindow) {
    PrivateBus bus;
    if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    dui::test::GalleryWindow::UseGalleryResources();
    dui::testing::reset();
    plat::tray::resetForTests();
    GDBusConnection* trayBus = bus.connect();
    GDBusConnection* desktopBus = bus.connect();
    ASSERT_NE(trayBus, nullptr);
    ASSERT_NE(desktopBus, nullptr);

    // Nobody owns the watcher's name on this fresh bus yet, so starting must report false.
    EXPECT_FALSE(dui::tray::startStatusNotifier(trayBus)) << "no watcher: a record only";

    Recorder window;
    ASSERT_NE(window.open(), nullptr);
    NOTIFYICONDATAW data{};
    data.hWnd = window.GetHWND();
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = kCallback;
    const std::wstring iconPath = corvo::testpaths::binaryPathW(DUI_GALLERY_REL) + L"/image/sprite.png";
    data.hIcon = static_cast<HICON>(LoadImageW(nullptr, iconPath.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    ASSERT_NE(data.hIcon, nullptr);
    wcscpy(data.szTip, L"鸣鹊音乐");
    // Added before hosting starts, so the properties read later must come from an icon the tray
    // already held.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));

    {
        // The inner scope removes the watcher before the tray is stopped and the connections are
        // released.
        FakeWatcher watcher(desktopBus);
        watcher.appear();
        // Starting before the name is owned would meet the same refusal as above.
        ASSERT_TRUE(pumpUntil([&] { return watcher.owned_; }));
        ASSERT_TRUE(dui::tray::startStatusNotifier(trayBus));
        ASSERT_TRUE(pumpUntil([&] { return watcher.registered.size() == 1; }));
        // A copy, since registered grows when the item registers again.
        const std::string service = watcher.registered[0];
        EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;

        EXPECT_EQ(textProperty(bus, service, "Id"), "CorvoPC");
        EXPECT_EQ(textProperty(bus, service, "Title"), "鸣鹊音乐");
        GVariant* menu = property(bus, service, "ItemIsMenu");
        ASSERT_NE(menu, nullptr);
        EXPECT_FALSE(g_variant_get_boolean(menu));
        g_variant_unref(menu);
        GVariant* pixmaps = property(bus, service, "IconPixmap");
        ASSERT_NE(pixmaps, nullptr);
        ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
        gint32 w = 0;
        gint32 h = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
        EXPECT_EQ(w, 96);
        EXPECT_EQ(h, 24);
        // Four bytes for each pixel: 96 * 24 * 4 = 9216.
        EXPECT_EQ(g_variant_n_children(bytes), static_cast<gsize>(w * h * 4));
        g_variant_unref(bytes);
        g_variant_unref(pixmaps);

        wcscpy(data.szTip, L"Song - Singer");
        ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
        EXPECT_EQ(textProperty(bus, service, "Title"), "Song - Singer");
        GVariant* tip = property(bus, service, "ToolTip");
        ASSERT_NE(tip, nullptr);
        const gchar* tipTitle = nullptr;
        // Borrows the text from tip, so it is compared before tip is released.
        g_variant_get_child(tip, 2, "&s", &tipTitle);
        EXPECT_STREQ(tipTitle, "Song - Singer");
        g_variant_unref(tip);

        for (const char* method : {"Activate", "ContextMenu"}) {
            GVariant* reply = callFromClient(bus, service, "org.kde.StatusNotifierItem", method,
                                             g_variant_new("(ii)", 5, 6));
            ASSERT_NE(reply, nullptr) << method;
            g_variant_unref(reply);
        }
        // A reply to the caller doesn't show that the window has handled its message, so the
        // clicks are waited for separately. Activate gives 513 and ContextMenu 517, in the order
        // called.
        ASSERT_TRUE(pumpUntil([&] { return window.clicks.size() == 2; }));
        EXPECT_EQ(window.clicks, (std::vector<LPARAM>{513, 517}));
        POINT cursor{};
        GetCursorPos(&cursor);
        EXPECT_EQ(cursor.x, 5) << "the owner reads the pointer where the panel was clicked";
        EXPECT_EQ(cursor.y, 6);

        watcher.vanish();
        pumpUntil([] { return true; });
        watcher.appear();
        EXPECT_TRUE(pumpUntil([&] { return watcher.registered.size() == 2; })) << "registered again";
        // A plain if instead of an ASSERT, so the cleanup below still runs when the second
        // registration never comes.
        if (watcher.registered.size() == 2) {
            EXPECT_EQ(watcher.registered[1], service);
        }
    }
    DestroyIcon(data.hIcon);
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    dui::tray::stopStatusNotifier();
    plat::tray::resetForTests();
    DestroyWindow(window.GetHWND());
    dui::testing::pump();
    // Released after the tray has stopped using it. The bus was declared first, so its daemon is
    // ended last.
    g_object_unref(trayBus);
    g_object_unref(desktopBus);
}
