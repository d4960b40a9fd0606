#include "gtk/GtkChoosers.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "WinColorDialog.h"
#include "WinDialogs.h"
#include "WinMessages.h"
#include "WinUtf.h"
#include "gtk/GtkPresenter.h"

namespace dui::gtk {
namespace {

GtkWindow* parentOf(HWND owner) {
    GtkWidget* top = owner ? toplevelOf(owner) : nullptr;
    return top ? GTK_WINDOW(top) : nullptr;
}

// Shows the dialog and runs the program's own loop (its messages and the display's events) until the
// user answers; the dialog's answer.
gint runInOurLoop(GtkWidget* dialog) {
    gint response = GTK_RESPONSE_NONE;
    bool answered = false;
    struct Answer {
        gint* response;
        bool* answered;
    } answer{&response, &answered};
    const gulong handler =
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint id, gpointer data) {
                             auto* a = static_cast<Answer*>(data);
                             *a->response = id;
                             *a->answered = true;
                         }),
                         &answer);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show_all(dialog);
    while (!answered) plat::messages::pumpUntil([&] { return answered; }, std::chrono::hours(1));
    g_signal_handler_disconnect(dialog, handler);
    return response;
}

int channel(double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); }

std::optional<COLORREF> chooseColour(HWND owner, COLORREF initial, DWORD, COLORREF*) {
    GtkWidget* dialog = gtk_color_chooser_dialog_new("选择颜色", parentOf(owner));
    gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(dialog), FALSE);
    const GdkRGBA start{GetRValue(initial) / 255.0, GetGValue(initial) / 255.0, GetBValue(initial) / 255.0,
                        1.0};
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(dialog), &start);
    std::optional<COLORREF> chosen;
    if (runInOurLoop(dialog) == GTK_RESPONSE_OK) {
        GdkRGBA rgba{};
        gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(dialog), &rgba);
        chosen = RGB(channel(rgba.red), channel(rgba.green), channel(rgba.blue));
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

std::optional<std::wstring> chooseFolder(HWND owner, const std::wstring& title) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        plat::wideToUtf8(title).c_str(), parentOf(owner), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消",
        GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
    std::optional<std::wstring> chosen;
    if (runInOurLoop(dialog) == GTK_RESPONSE_ACCEPT) {
        if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = plat::utf8ToWide(path);
            g_free(path);
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

}  // namespace

void installChoosers() {
    plat::dialogs::color::setProvider(&chooseColour);
    plat::dialogs::setFolderChooser(&chooseFolder);
}

}  // namespace dui::gtk
