// On a real X display (Xvfb): the colour dialog, the open-file dialog and the folder browser are GTK's
// choosers over the owner, answered here by a "user" from inside their loop (the open-file dialog with
// XTest clicks and keys), while the program's own messages keep being served.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <string>
#include <vector>

#include "DuiLib.h"
#include "TempDir.h"
#include "WinColorDialog.h"
#include "WinDialogs.h"
#include "gtk/GtkPresenter.h"
#include "testing/DuiTesting.h"

// X11 last: its macros (None, Bool, Status) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace {

class Owner : public DuiLib::WindowImplBase {
protected:
    const wchar_t* GetWindowClassName() const override { return L"ChooserDisplayOwner"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override {
        return L"<Window size=\"400,300\"><VerticalLayout bkcolor=\"#FFFFFFFF\"/></Window>";
    }
};

// What the "user" does once a dialog of the type is mapped; then it answers.
struct User {
    GType type;
    std::function<void(GtkWidget*)> act;
    gint response;
    bool answered = false;
    bool ownerMessageServed = false;
};
User* g_user = nullptr;
HWND g_owner = nullptr;
constexpr UINT kProbe = WM_USER + 900;

gboolean userStep(gpointer) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        GtkWidget* widget = GTK_WIDGET(w->data);
        if (!G_TYPE_CHECK_INSTANCE_TYPE(widget, g_user->type) || !gtk_widget_get_mapped(widget)) continue;
        if (!g_user->ownerMessageServed) {
            // Our own queue is served while the dialog runs: the probe posted before it opened arrives.
            continue;
        }
        if (g_user->act) g_user->act(widget);
        gtk_dialog_response(GTK_DIALOG(widget), g_user->response);
        g_user->answered = true;
        g_list_free(windows);
        return G_SOURCE_REMOVE;
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
}

class ProbeOwner : public Owner {
public:
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        if (uMsg == kProbe && g_user) g_user->ownerMessageServed = true;
        return Owner::HandleMessage(uMsg, wParam, lParam);
    }
};

class ChoosersDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner = std::make_unique<ProbeOwner>();
        g_owner = owner->Create(nullptr, L"Owner", DuiLib::UI_WNDSTYLE_FRAME, 0, 100, 100, 400, 300);
        ASSERT_NE(g_owner, nullptr);
        ASSERT_TRUE(dui::gtk::presenterInstalled());
        ::ShowWindow(g_owner, SW_SHOW);
        dui::testing::pump();
    }
    void TearDown() override {
        g_user = nullptr;
        ::DestroyWindow(g_owner);
        dui::testing::pump();
    }
    // Runs the dialog call with the user answering from inside its loop.
    void withUser(User& user, const std::function<void()> call) {
        g_user = &user;
        ::PostMessageW(g_owner, kProbe, 0, 0);
        const guint source = g_timeout_add(20, &userStep, nullptr);
        call();
        if (!user.answered) g_source_remove(source);
        g_user = nullptr;
    }
    std::unique_ptr<ProbeOwner> owner;
};

TEST_F(ChoosersDisplayTest, TheColourDialogAnswersTheChosenColourOrCancels) {
    User pick{GTK_TYPE_COLOR_CHOOSER_DIALOG,
              [](GtkWidget* dialog) {
                  const GdkRGBA colour{0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0, 1.0};
                  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(dialog), &colour);
              },
              GTK_RESPONSE_OK};
    CHOOSECOLORW dialog{};
    COLORREF custom[16] = {};
    dialog.hwndOwner = g_owner;
    dialog.rgbResult = RGB(0xFF, 0, 0);
    dialog.lpCustColors = custom;
    dialog.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR;
    BOOL chosen = 0;
    withUser(pick, [&] { chosen = ChooseColorW(&dialog); });
    EXPECT_TRUE(pick.answered);
    EXPECT_TRUE(pick.ownerMessageServed);
    EXPECT_TRUE(chosen);
    EXPECT_EQ(dialog.rgbResult, RGB(0x12, 0x34, 0x56));

    User cancel{GTK_TYPE_COLOR_CHOOSER_DIALOG, nullptr, GTK_RESPONSE_CANCEL};
    dialog.rgbResult = RGB(1, 2, 3);
    withUser(cancel, [&] { chosen = ChooseColorW(&dialog); });
    EXPECT_TRUE(cancel.answered);
    EXPECT_FALSE(chosen);
    EXPECT_EQ(dialog.rgbResult, RGB(1, 2, 3)) << "nothing written on cancel";
}

TEST_F(ChoosersDisplayTest, TheFolderBrowserCancelsWithNothing) {
    User cancel{GTK_TYPE_FILE_CHOOSER_DIALOG, nullptr, GTK_RESPONSE_CANCEL};
    BROWSEINFOW browse{};
    browse.hwndOwner = g_owner;
    browse.lpszTitle = L"选择目录";
    PIDLIST_ABSOLUTE chosen = reinterpret_cast<PIDLIST_ABSOLUTE>(1);
    withUser(cancel, [&] { chosen = SHBrowseForFolderW(&browse); });
    EXPECT_TRUE(cancel.answered);
    EXPECT_EQ(chosen, nullptr);
}

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

void xkeys(const std::vector<KeySym>& chord) {
    for (KeySym k : chord) XTestFakeKeyEvent(xdisplay(), XKeysymToKeycode(xdisplay(), k), True, CurrentTime);
    for (auto k = chord.rbegin(); k != chord.rend(); ++k)
        XTestFakeKeyEvent(xdisplay(), XKeysymToKeycode(xdisplay(), *k), False, CurrentTime);
    XFlush(xdisplay());
}

// Printable ASCII: its keysyms are its codes; Shift where the key's plain level is another.
void xtype(const std::string& text) {
    for (char c : text) {
        const KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(c));
        const KeyCode code = XKeysymToKeycode(xdisplay(), sym);
        if (XkbKeycodeToKeysym(xdisplay(), code, 0, 0) == sym)
            xkeys({sym});
        else
            xkeys({XK_Shift_L, sym});
    }
}

// The screen point of a widget's point.
void xclickAt(GtkWidget* widget, int x, int y) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int tx = 0, ty = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(widget, top, x, y, &tx, &ty);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    XTestFakeMotionEvent(xdisplay(), -1, ox + tx, oy + ty, CurrentTime);
    XTestFakeButtonEvent(xdisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(xdisplay(), 1, False, CurrentTime);
    XFlush(xdisplay());
}

// The pointer over the middle of the window: with no window manager the keyboard follows it.
bool pointAt(GtkWidget* window) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &ox, &oy);
    XTestFakeMotionEvent(xdisplay(), -1, ox + gtk_widget_get_allocated_width(window) / 2,
                         oy + gtk_widget_get_allocated_height(window) / 2, CurrentTime);
    XFlush(xdisplay());
    return dui::testing::pumpUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)); });
}

GtkTreeView* fileList(GtkWidget* widget) {
    if (GTK_IS_TREE_VIEW(widget) && gtk_widget_get_mapped(widget)) return GTK_TREE_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkTreeView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && !found; c = c->next) found = fileList(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

// A dialog's "response" handler that notes the answer came (its first argument is the flag).
void noteAnswered(bool* answered) { *answered = true; }

// What the user does in the open-file dialog once it is on the screen; the dialog answers by itself.
struct FileUser {
    std::function<void(GtkWidget* dialog)> act;
    GtkWindow* parent = nullptr;
    bool acted = false;
    guint watchdog = 0;  // the source that gives up on a dialog the user's input left open
};
FileUser* g_fileUser = nullptr;

// The user's input went through but the dialog is still open (a key lost, a completion that took the
// Return): the test fails rather than wait for ever.
gboolean fileUserGivesUp(gpointer dialog) {
    ADD_FAILURE() << "the dialog was still open 30 s after the user acted";
    if (g_fileUser) g_fileUser->watchdog = 0;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
}

gboolean fileUserStep(gpointer) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
            dialog = GTK_WIDGET(w->data);
    g_list_free(windows);
    if (dialog == nullptr) return G_SOURCE_CONTINUE;
    g_fileUser->parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    g_fileUser->acted = true;
    g_fileUser->act(dialog);
    // A user who could not finish closes the dialog rather than leave the test waiting.
    if (::testing::Test::HasFatalFailure())
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    else
        g_fileUser->watchdog = g_timeout_add_seconds(30, &fileUserGivesUp, dialog);
    return G_SOURCE_REMOVE;
}

class OpenFileDisplayTest : public ChoosersDisplayTest {
protected:
    void SetUp() override {
        ChoosersDisplayTest::SetUp();
        for (const char* name : {"a.mp3", "b.mp3", "notes.txt"}) std::ofstream(folder / name) << name;
    }
    // Opens the dialog as the import does, with the user acting from inside its loop.
    BOOL open(FileUser& user, std::vector<wchar_t>& buffer, OPENFILENAMEW& dialog) {
        buffer.assign(4096, L'\0');
        dialog.hwndOwner = g_owner;
        dialog.lpstrFilter = L"音乐文件\0*.mp3;*.wav;\0";
        dialog.nFilterIndex = 1;
        const std::wstring start = folder.path().wstring();
        dialog.lpstrInitialDir = start.c_str();
        dialog.lpstrFile = buffer.data();
        dialog.nMaxFile = static_cast<DWORD>(buffer.size());
        dialog.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
        g_fileUser = &user;
        const guint source = g_timeout_add(20, &fileUserStep, nullptr);
        const BOOL answered = GetOpenFileNameW(&dialog);
        if (!user.acted) g_source_remove(source);
        if (user.watchdog != 0) g_source_remove(user.watchdog);
        g_fileUser = nullptr;
        return answered;
    }
    testsupport::TempDir folder;
};

TEST_F(OpenFileDisplayTest, TwoFilesPickedInTheListComeBackAsTheFolderAndTheirNames) {
    FileUser user{[](GtkWidget* dialog) {
        GtkTreeView* list = nullptr;
        // The folder is read in the background; the filter leaves the two songs.
        ASSERT_TRUE(dui::testing::pumpUntil([&] {
            list = fileList(dialog);
            GtkTreeModel* model = list ? gtk_tree_view_get_model(list) : nullptr;
            return model && gtk_tree_model_iter_n_children(model, nullptr) == 2;
        }));
        GtkTreePath* first = gtk_tree_path_new_first();
        GdkRectangle cell{};
        gtk_tree_view_get_cell_area(list, first, gtk_tree_view_get_column(list, 0), &cell);
        gtk_tree_path_free(first);
        int x = 0, y = 0;
        gtk_tree_view_convert_bin_window_to_widget_coords(list, cell.x + cell.width / 2,
                                                          cell.y + cell.height / 2, &x, &y);
        xclickAt(GTK_WIDGET(list), x, y);
        ASSERT_TRUE(dui::testing::pumpUntil(
            [&] { return gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(list)) == 1; }));
        xkeys({XK_Shift_L, XK_Down});
        ASSERT_TRUE(dui::testing::pumpUntil(
            [&] { return gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(list)) == 2; }));
        xkeys({XK_Return});
    }};
    std::vector<wchar_t> buffer;
    OPENFILENAMEW dialog{};
    ASSERT_TRUE(open(user, buffer, dialog));
    EXPECT_TRUE(user.acted);
    EXPECT_EQ(user.parent, GTK_WINDOW(dui::gtk::toplevelOf(g_owner))) << "over its owner";
    const std::wstring expected = folder.path().wstring() + std::wstring(L"\0a.mp3\0b.mp3\0\0", 15);
    EXPECT_EQ(std::wstring(buffer.data(), expected.size()), expected);
    EXPECT_EQ(dialog.nFileOffset, folder.path().wstring().size() + 1);
    EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(OpenFileDisplayTest, APathTypedInTheLocationComesBackWhole) {
    const std::string path = (folder / "b.mp3").string();
    FileUser user{[&](GtkWidget* dialog) {
        ASSERT_TRUE(pointAt(dialog));
        xkeys({XK_Control_L, XK_l});
        // Typed once the location entry has the focus, and Return only once it holds the whole path: keys
        // sent before would be lost, or go to the list.
        GtkEntry* location = nullptr;
        ASSERT_TRUE(dui::testing::pumpUntil([&] {
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
            location = focus && GTK_IS_ENTRY(focus) ? GTK_ENTRY(focus) : nullptr;
            return location != nullptr;
        }));
        xtype(path);
        ASSERT_TRUE(dui::testing::pumpUntil([&] { return gtk_entry_get_text(location) == path; }));
        // Return opens the path, unless the location's completion list was showing and took it: then the
        // next Return does, as it would for a user.
        bool answered = false;
        const gulong watch =
            g_signal_connect_swapped(dialog, "response", G_CALLBACK(noteAnswered), &answered);
        for (int press = 0; press < 3 && !answered; ++press) {
            xkeys({XK_Return});
            dui::testing::pumpUntil([&] { return answered; });
        }
        g_signal_handler_disconnect(dialog, watch);
    }};
    std::vector<wchar_t> buffer;
    OPENFILENAMEW dialog{};
    ASSERT_TRUE(open(user, buffer, dialog));
    const std::wstring expected = (folder / "b.mp3").wstring() + std::wstring(L"\0\0", 2);
    EXPECT_EQ(std::wstring(buffer.data(), expected.size()), expected);
    EXPECT_EQ(dialog.nFileOffset, folder.path().wstring().size() + 1);
}

TEST_F(OpenFileDisplayTest, EscapeCancelsWithNothingWritten) {
    FileUser user{[](GtkWidget* dialog) {
        ASSERT_TRUE(pointAt(dialog));
        xkeys({XK_Escape});
    }};
    std::vector<wchar_t> buffer;
    OPENFILENAMEW dialog{};
    EXPECT_FALSE(open(user, buffer, dialog));
    EXPECT_TRUE(user.acted);
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(CommDlgExtendedError(), 0u) << "a cancel, not an error";
}

}  // namespace
