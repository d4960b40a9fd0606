// Every window of the program, built from its skin and laid out at the smallest size it can have, shows all
// its controls: none reaches past the window or past a part of the window that holds it (unless that part
// scrolls), and none that has something to show is squeezed to nothing. The windows the user or the
// program sizes name their smallest size in their skin; the others keep their skin's size.
#include <gtest/gtest.h>

#include <cwctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ShellUiTesting.h"
#include "testing/SkinTesting.h"

using namespace DuiLib;

namespace {

// The program's own classes, laid out as the toolkit classes they derive from.
class StandIns : public IDialogBuilderCallback {
public:
    CControlUI* CreateControl(LPCTSTR className) override {
        const std::wstring name = className;
        auto endsWith = [&](const wchar_t* end) {
            const std::wstring e = end;
            return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
        };
        if (name == L"LyricLabel") return new CLabelUI;
        if (name == L"ButtonLabel") return new CButtonUI;
        if (name == L"MyPlaySlider") return new CSliderUI;
        if (name == L"LyricVerticalLayout") return new CVerticalLayoutUI;
        if (name == L"LyricList") return new CListUI;
        if (endsWith(L"LCE") || endsWith(L"Item") || endsWith(L"ConEle")) return new CListContainerElementUI;
        return nullptr;
    }
};

// A window's skin in a state, and the size it is laid out at.
struct SmallestCase {
    const char* label;
    const wchar_t* skin;
    // What the window's smallest size is: the skin's own least size (mininfo), which the window manager
    // and the program's own sizing keep to, or the size the window always has.
    enum class Size { Least, Own, Given } size;
    SIZE given{};  // Size::Given: the size the program gives it at its smallest
    // The window's state at that size (controls shown or hidden as the program does), before the layout.
    std::function<void(CPaintManagerUI&, CControlUI*)> state;
};

void PrintTo(const SmallestCase& c, std::ostream* os) { *os << c.label; }

void show(CPaintManagerUI& m, CControlUI* root, const wchar_t* name, bool visible) {
    if (CControlUI* c = m.FindSubControlByName(root, name)) c->SetVisible(visible);
}

// The title bar after sign-in as the title panel shows it, with a name far too long for the bar.
void signedIn(CPaintManagerUI& m, CControlUI* root) {
    for (const wchar_t* name : {L"avatar", L"avatar_hold", L"userName"}) show(m, root, name, true);
    for (const wchar_t* name : {L"loginBtn", L"loginBtn_hold"}) show(m, root, name, false);
    if (CControlUI* name = m.FindSubControlByName(root, L"userName")) {
        name->SetText(L"一个很长很长很长很长很长很长很长很长的用户昵称");
        name->SetFixedWidth(0);
        name->SetFixedWidth(name->EstimateSize({999, 999}).cx);
    }
}

// The play bar while similar songs roam: their two buttons in place of the queue's, beside the title and
// its quality badge. (A title longer than the bar's room is cut at the room's edge, at any size, with the
// whole title as its tooltip.)
void roaming(CPaintManagerUI& m, CControlUI* root) {
    show(m, root, L"wander_dislike", true);
    show(m, root, L"wander_cancel", true);
    show(m, root, L"PlayPanel_PlayList", false);
    if (CControlUI* title = m.FindSubControlByName(root, L"PlayPanel_Title")) title->SetText(L"歌曲名称");
}

void signedOut(CPaintManagerUI& m, CControlUI* root) {
    for (const wchar_t* name : {L"avatar", L"avatar_hold", L"userName"}) show(m, root, name, false);
    for (const wchar_t* name : {L"loginBtn", L"loginBtn_hold"}) show(m, root, name, true);
}

// The desktop lyric's two line modes, its look while the pointer is away, and locked.
void oneLine(CPaintManagerUI& m, CControlUI* root) {
    show(m, root, L"DoubleLineMode", false);
    show(m, root, L"SingleLineMode", true);
    if (CControlUI* line = m.FindSubControlByName(root, L"lyric_single"))
        line->SetText(L"鸣鹊音乐，随心而听");
}
void twoLines(CPaintManagerUI& m, CControlUI* root) {
    for (const wchar_t* name : {L"lyric_r1", L"lyric_r2"})
        if (CControlUI* line = m.FindSubControlByName(root, name)) line->SetText(L"鸣鹊音乐，随心而听");
}
void locked(CPaintManagerUI& m, CControlUI* root) {
    twoLines(m, root);
    show(m, root, L"desktop_btn_operator", false);
    show(m, root, L"desktop_btn_operator_hold", true);
}
void pointerAway(CPaintManagerUI& m, CControlUI* root) {
    twoLines(m, root);
    show(m, root, L"desktop_btn_panel", false);
}

// A play-queue row with a song, and the same while the pointer is over it (its buttons in place of its
// length).
void row(CPaintManagerUI& m, CControlUI* root) {
    for (const auto& [name, text] : {std::pair<const wchar_t*, const wchar_t*>{L"item_title", L"歌曲"},
                                     {L"item_subTitle", L"歌手"},
                                     {L"item_songTime", L"3:05"}})
        if (CControlUI* c = m.FindSubControlByName(root, name)) c->SetText(text);
}
void rowHovered(CPaintManagerUI& m, CControlUI* root) {
    row(m, root);
    show(m, root, L"mouseLeaveLayout", false);
    show(m, root, L"mouseEnterLayout", true);
}

// The play queue's head with a count of four figures.
void queueHead(CPaintManagerUI& m, CControlUI* root) {
    if (CControlUI* count = m.FindSubControlByName(root, L"songCount")) count->SetText(L"共 1000 首歌");
}

// The least size of the play-queue window, for its rows laid out at its width less the list's scroll bar.
SIZE queueLeast() {
    CPaintManagerUI manager;
    StandIns standIns;
    const std::unique_ptr<CControlUI> root =
        dui::testing::buildSkin(L"xml\\play_list.xml", manager, &standIns);
    return root != nullptr ? manager.GetMinInfo() : SIZE{};
}

const SmallestCase kWindows[] = {
    {"main_signed_out", L"xml\\main.xml", SmallestCase::Size::Least, {}, signedOut},
    {"main_signed_in_with_a_long_name", L"xml\\main.xml", SmallestCase::Size::Least, {}, signedIn},
    {"main_first_look", L"xml\\main.xml", SmallestCase::Size::Least, {}, nullptr},
    {"main_roaming", L"xml\\main.xml", SmallestCase::Size::Least, {}, roaming},
    {"desktop_lyric_two_lines", L"xml\\desktop_lyric_window.xml", SmallestCase::Size::Least, {}, twoLines},
    {"desktop_lyric_one_line", L"xml\\desktop_lyric_window.xml", SmallestCase::Size::Least, {}, oneLine},
    {"desktop_lyric_locked", L"xml\\desktop_lyric_window.xml", SmallestCase::Size::Least, {}, locked},
    {"desktop_lyric_pointer_away",
     L"xml\\desktop_lyric_window.xml",
     SmallestCase::Size::Least,
     {},
     pointerAway},
    {"play_queue", L"xml\\play_list.xml", SmallestCase::Size::Least, {}, queueHead},
    // A row at the queue's least width, less the list's scroll bar.
    {"play_queue_row", L"xml\\play_list_item.xml", SmallestCase::Size::Given, {}, row},
    {"play_queue_row_hovered", L"xml\\play_list_item.xml", SmallestCase::Size::Given, {}, rowHovered},
    // Over the main window's client area, at the main window's smallest size.
    {"full_screen_player", L"xml\\full_play_window.xml", SmallestCase::Size::Given, {800, 600}, nullptr},
    {"mini_player", L"xml\\mini_mode_window.xml", SmallestCase::Size::Least, {}, nullptr},
    {"sound_effects", L"xml\\play_effect_window.xml", SmallestCase::Size::Least, {}, nullptr},
    {"confirm_dialog", L"xml\\confirm_frame.xml", SmallestCase::Size::Least, {}, nullptr},
    {"feedback", L"xml\\feedback_window.xml", SmallestCase::Size::Least, {}, nullptr},
    {"purchase", L"xml\\purchase_window.xml", SmallestCase::Size::Least, {}, nullptr},
    {"vip_needed", L"xml\\needvip_window.xml", SmallestCase::Size::Least, {}, nullptr},
    {"sign_in", L"xml\\userlogin_window.xml", SmallestCase::Size::Least, {}, nullptr},
    {"user_info", L"xml\\user_info_window.xml", SmallestCase::Size::Least, {}, nullptr},
    {"slider_tip", L"xml\\slider_time_block.xml", SmallestCase::Size::Own, {}, nullptr},
    {"toast", L"xml\\toast.xml", SmallestCase::Size::Own, {}, nullptr},
    {"search_drop_down", L"xml\\search_window.xml", SmallestCase::Size::Own, {}, nullptr},
    {"pop_list", L"xml\\popup_wnd.xml", SmallestCase::Size::Own, {}, nullptr},
    {"pop_list_with_sub_menu",
     L"xml\\pop_list_with_sub_menu_window.xml",
     SmallestCase::Size::Own,
     {},
     nullptr},
    {"country_codes", L"xml\\country_code_window.xml", SmallestCase::Size::Own, {}, nullptr},
};

class SmallestSize : public ::testing::TestWithParam<SmallestCase> {
protected:
    void SetUp() override { shell_test::useShellResources(); }
};

}  // namespace

TEST_P(SmallestSize, ShowsEveryControl) {
    const SmallestCase& c = GetParam();
    CPaintManagerUI manager;
    StandIns standIns;
    const std::unique_ptr<CControlUI> root = dui::testing::buildSkin(c.skin, manager, &standIns);
    ASSERT_NE(root, nullptr);
    SIZE size = manager.GetInitSize();
    if (c.size == SmallestCase::Size::Least) {
        size = manager.GetMinInfo();
        ASSERT_GT(size.cx, 0) << "the skin names no smallest size";
        ASSERT_GT(size.cy, 0) << "the skin names no smallest size";
    } else if (c.size == SmallestCase::Size::Given) {
        size = c.given;
        if (size.cx == 0) {
            // A queue row: the queue's least width less its list's scroll bar, the row's own height.
            const SIZE queue = queueLeast();
            ASSERT_GT(queue.cx, 0);
            size = SIZE{queue.cx - 8, root->GetFixedHeight()};
        }
    }
    if (c.state) c.state(manager, root.get());
    root->SetPos(RECT{0, 0, size.cx, size.cy});
    const std::vector<std::string> cut =
        dui::testing::cutControls(manager, root.get(), RECT{0, 0, size.cx, size.cy});
    std::string list;
    for (const std::string& one : cut) list += "\n  " + one;
    EXPECT_TRUE(cut.empty()) << "at " << size.cx << " x " << size.cy << ", cut:" << list;
}

INSTANTIATE_TEST_SUITE_P(Windows, SmallestSize, ::testing::ValuesIn(kWindows),
                         [](const ::testing::TestParamInfo<SmallestCase>& info) {
                             return std::string(info.param.label);
                         });
