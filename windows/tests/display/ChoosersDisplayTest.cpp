// On a real X display (Xvfb): the colour dialog and the folder browser are GTK's choosers over the
// owner, answered here by a "user" from inside their loop, while the program's own messages keep being
// served.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "DuiLib.h"
#include "WinColorDialog.h"
#include "WinDialogs.h"
#include "gtk/GtkPresenter.h"
#include "testing/DuiTesting.h"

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
    CHOOSECOLORW dialog;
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
    BROWSEINFOW browse;
    browse.hwndOwner = g_owner;
    browse.lpszTitle = L"选择目录";
    PIDLIST_ABSOLUTE chosen = reinterpret_cast<PIDLIST_ABSOLUTE>(1);
    withUser(cancel, [&] { chosen = SHBrowseForFolderW(&browse); });
    EXPECT_TRUE(cancel.answered);
    EXPECT_EQ(chosen, nullptr);
}

}  // namespace
