// GTK's colour, file and folder choosers run as the toolkit's modal dialogs.
#include "gtk/GtkChoosers.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "WinColorDialog.h"
#include "WinDialogs.h"
#include "WinMessages.h"
#include "WinUtf.h"
#include "gtk/GtkPresenter.h"

namespace dui::gtk {
namespace {

// Turns the toolkit's requests for a colour, a folder or files into GTK dialogs. Each chooser
// builds its dialog over the owner's top-level window, waits in runInOurLoop, reads the result
// while the dialog still exists, and then destroys it. An empty optional means that the user
// cancelled or closed the dialog, or that it gave nothing usable. Nothing here runs until
// installChoosers has registered the three functions.
GtkWindow* parentOf(HWND owner) {
    GtkWidget* top = owner ? toplevelOf(owner) : nullptr;
    return top ? GTK_WINDOW(top) : nullptr;
}

// Shows the dialog and runs the program's own loop (its messages and the display's events) until the
// user answers; the dialog's answer.
gint runInOurLoop(GtkWidget* dialog) {
    // Closing the dialog's window also arrives as a response, with an id of its own, so callers
    // test for the one accepting id and treat the rest as a cancel.
    gint response = GTK_RESPONSE_NONE;
    bool answered = false;
    // Carries pointers to the two locals above through the handler's single data argument; they
    // stay valid because this function does not return before the handler is disconnected.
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
    // The program's messages are still served during the wait, so the modal flag is what keeps the
    // user's input away from its other GTK windows.
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show_all(dialog);
    // The keyboard goes to the dialog the user just opened.
    gtk_window_present(GTK_WINDOW(dialog));
    while (!answered) plat::messages::pumpUntil([&] { return answered; }, std::chrono::hours(1));
    // The handler points into this stack frame, so it must go before the function returns; the
    // dialog itself is left for the caller to destroy.
    g_signal_handler_disconnect(dialog, handler);
    return response;
}

// Clamps before scaling so that the result fits a byte: 1.2 gives 255, and 0.5 gives 127.5, which
// rounds to 128.
int channel(double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); }

// The last two parameters are unnamed and unused; they are there to match the provider signature.
std::optional<COLORREF> chooseColour(HWND owner, COLORREF initial, DWORD, COLORREF*) {
    GtkWidget* dialog = gtk_color_chooser_dialog_new("选择颜色", parentOf(owner));
    // A COLORREF has no alpha to carry back.
    gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(dialog), FALSE);
    // Dividing by 255.0 keeps the fraction: 51 becomes 0.2, where integer division would give 0.
    const GdkRGBA start{GetRValue(initial) / 255.0, GetGValue(initial) / 255.0, GetBValue(initial) / 255.0,
                        1.0};
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(dialog), &start);
    std::optional<COLORREF> chosen;
    // The colour dialog's own select button answers with OK, unlike the file dialogs below, whose
    // buttons are given ACCEPT.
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
    // Enter in the location field picks the folder typed there. Opened on its recent files, the
    // chooser has no folder to pick and keeps "选择" off, so a typed folder and Enter did nothing: it
    // opens in the home folder.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
    std::optional<std::wstring> chosen;
    if (runInOurLoop(dialog) == GTK_RESPONSE_ACCEPT) {
        // Null when the selection has no local path; the result then stays empty, as on a cancel.
        // The string belongs to the caller, hence the g_free.
        if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = plat::utf8ToWide(path);
            g_free(path);
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

// A pattern list as the dialogs write it ("*.mp3;*.wav;"), one GTK pattern per entry.
GtkFileFilter* filterOf(const std::wstring& name, const std::wstring& patterns) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, plat::wideToUtf8(name).c_str());
    size_t start = 0;
    // The bound includes the size itself, where substr is still valid and yields an empty string.
    // "*.mp3;*.wav;" has 12 characters: start goes 0, 6, 12, and the last pass finds an empty
    // entry, which is skipped, before 13 ends the loop.
    while (start <= patterns.size()) {
        size_t end = patterns.find(L';', start);
        if (end == std::wstring::npos) end = patterns.size();
        const std::wstring pattern = patterns.substr(start, end - start);
        if (!pattern.empty()) gtk_file_filter_add_pattern(filter, plat::wideToUtf8(pattern).c_str());
        start = end + 1;
    }
    return filter;
}

std::optional<plat::dialogs::OpenChoice> chooseFiles(const plat::dialogs::OpenRequest& request) {
    const std::string title = request.title.empty() ? "打开" : plat::wideToUtf8(request.title);
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(title.c_str(), parentOf(request.owner), GTK_FILE_CHOOSER_ACTION_OPEN,
                                    "取消", GTK_RESPONSE_CANCEL, "打开", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
    // Paths are read back as local file names, so places without one are kept out.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Same order as request.filters, so a position here serves as the filter index both going in
    // and coming out. The pointers are borrowed from the chooser and end with the dialog.
    std::vector<GtkFileFilter*> filters;
    for (const auto& [name, patterns] : request.filters) {
        GtkFileFilter* filter = filterOf(name, patterns);
        filters.push_back(filter);
        gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
    }
    // An index past the end, or an empty filter list, leaves the chooser's own choice in place.
    if (request.filterIndex < filters.size())
        gtk_file_chooser_set_filter(chooser, filters[request.filterIndex]);
    if (!request.initialFolder.empty())
        gtk_file_chooser_set_current_folder(chooser, plat::wideToUtf8(request.initialFolder).c_str());
    std::optional<plat::dialogs::OpenChoice> chosen;
    if (runInOurLoop(dialog) == GTK_RESPONSE_ACCEPT) {
        plat::dialogs::OpenChoice choice;
        // Both the list and its strings belong to the caller: each string is freed once copied,
        // then the list.
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* n = names; n != nullptr; n = n->next) {
            choice.paths.push_back(plat::utf8ToWide(static_cast<const char*>(n->data)));
            g_free(n->data);
        }
        g_slist_free(names);
        // Matched by pointer; when no filter matches, filterIndex keeps its initial value.
        GtkFileFilter* shown = gtk_file_chooser_get_filter(chooser);
        for (size_t i = 0; i < filters.size(); ++i)
            if (filters[i] == shown) choice.filterIndex = i;
        // An accepted dialog without a path counts as a cancel.
        if (!choice.paths.empty()) chosen = std::move(choice);
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

}  // namespace

void installChoosers() {
    plat::dialogs::color::setProvider(&chooseColour);
    plat::dialogs::setFolderChooser(&chooseFolder);
    plat::dialogs::setOpenChooser(&chooseFiles);
}

}  // namespace dui::gtk
