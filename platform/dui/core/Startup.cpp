// Toolkit start-up: one loop, one translator, one presenter.
#include "core/Startup.h"

#include <cstdlib>
#include <mutex>

#include "WinMessages.h"
#include "core/CPaintManagerUI.h"
#include "gtk/GtkChoosers.h"
#include "gtk/GtkPresenter.h"

namespace dui::detail {

namespace {

// Starts the toolkit once and holds the process-wide clipboard state. startUp binds the message
// queue first, then tries for a display and keeps the result in g_display. Clipboard calls go to
// the registered hooks, or to g_localClipboard while none are set.
bool g_display = false;
ClipboardHooks g_clipboard;
std::wstring g_localClipboard;

bool translate(MSG* msg) { return DuiLib::CPaintManagerUI::TranslateMessage(msg); }

}  // namespace

void startUp() {
    static bool started = false;
    if (started) return;
    started = true;
    plat::messages::bindToMainContext();
    plat::messages::setPreDispatchHook(&translate);
    const char* display = std::getenv("DISPLAY");
    // An unset or empty DISPLAY skips the presenter; the choosers are installed only once it has
    // succeeded.
    if (display && *display) g_display = dui::gtk::installPresenter();
    if (g_display) dui::gtk::installChoosers();
}

bool hasDisplay() { return g_display; }

void clipboardSet(const std::wstring& text) {
    if (g_clipboard.set)
        g_clipboard.set(text);
    else
        g_localClipboard = text;
}

std::wstring clipboardGet() { return g_clipboard.get ? g_clipboard.get() : g_localClipboard; }

void setClipboardHooks(ClipboardHooks hooks) { g_clipboard = std::move(hooks); }

}  // namespace dui::detail
