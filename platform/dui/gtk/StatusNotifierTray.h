// Tray icons on desktops that host StatusNotifierItem icons: each icon of the tray table becomes an
// item of ours on the session bus (Id "CorvoPC", Title and ToolTip the tip, IconPixmap read from the
// icon file, ItemIsMenu false) registered with org.kde.StatusNotifierWatcher, and again whenever the
// watcher reappears. Activate posts the icon's callback message with 513 (left press), ContextMenu with
// 517 (right release). Only the first icon is shown; others stay records.
#pragma once

#include <gio/gio.h>

namespace dui::tray {

// Hosts the tray table's icons on `bus` (null: the session bus). False, and nothing hosted, when there
// is no bus or no watcher answers on it now: the icons then stay a record only. Main thread.
bool startStatusNotifier(GDBusConnection* bus = nullptr);
// Takes the items off the bus and stops hosting.
void stopStatusNotifier();

}  // namespace dui::tray
