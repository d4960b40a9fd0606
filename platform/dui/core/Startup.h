// The toolkit's start-up on the main thread: binds the thread's message queue to GLib's main context,
// makes CPaintManagerUI::TranslateMessage the loops' pre-dispatch hook, and, when a display can be
// opened (X11), installs the GTK presenter. Without a display everything runs headless.
#pragma once

#include <functional>
#include <string>

namespace dui::detail {

// Once per process, on the first paint manager or window (later calls do nothing).
void startUp();
// True once the GTK presenter mirrors windows on a display.
bool hasDisplay();

// The clipboard: the display's when a presenter provides one, else a process-wide buffer.
void clipboardSet(const std::wstring& text);
std::wstring clipboardGet();
struct ClipboardHooks {
    std::function<void(const std::wstring&)> set;
    std::function<std::wstring()> get;
};
void setClipboardHooks(ClipboardHooks hooks);

}  // namespace dui::detail
