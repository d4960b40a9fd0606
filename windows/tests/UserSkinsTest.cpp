// The user pop-up's, the settings page's and the feedback window's skins, each built headless with no
// window logic: every control the windows look up by name is there with its class, the hot-key edits
// take keys, the radios share their groups, and every image the skin or its window names is a picture
// of the size the window lays out.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DuiLib.h"
#include "TestPaths.h"
#include "WinUtf.h"
#include "testing/DuiTesting.h"

namespace {

using namespace DuiLib;

// The base class gets an empty folder and the given path, so the skin is looked up straight below
// the resource path that SetUp sets. With no handlers added here, the controls the test finds are
// the ones the skin builds.
class PlainSkinWindow : public WindowImplBase {
public:
    explicit PlainSkinWindow(const wchar_t* file) : file_(file) {}

protected:
    CDuiString GetSkinFolder() override { return L""; }
    CDuiString GetSkinFile() override { return file_; }
    LPCTSTR GetWindowClassName() const override { return L"UserSkinsTestWindow"; }

private:
    // The pointer is kept, not the text, so the string must outlive the window; the table in
    // skins() passes literals.
    const wchar_t* file_;
};

// Control names that must share one class. A null cls asks only that each control exists, as for
// lyrics_show_hori.
struct Named {
    const wchar_t* cls;
    std::vector<const wchar_t*> names;
};

struct Picture {
    std::string path;  // below the resource folder
    int width;         // 0: any size
    // Compared only when width is above 0, so a size is stated as a pair or left as 0, 0.
    int height;
};

// One test parameter: a skin file, the window size to build it at and what must be found in it.
// The label also becomes the test's name, so labels must still differ once everything but letters
// and digits is dropped.
struct Skin {
    const char* label;
    const wchar_t* file;
    int width, height;
    std::vector<Named> controls;
    std::vector<std::pair<const char*, std::vector<const wchar_t*>>> groups;  // group -> its radios
    // Checked in the skin's text, not on the built control, so each name must stand there as a
    // literal name attribute.
    std::vector<const wchar_t*> hotKeyEdits;
    std::vector<Picture> pictures;  // named by the window itself
};

// GoogleTest finds this by argument lookup and prints the label for a failing parameter, where it
// would otherwise dump the struct's bytes.
void PrintTo(const Skin& skin, std::ostream* out) { *out << skin.label; }

std::vector<Picture> levelPictures() {
    std::vector<Picture> out;
    for (int value = 1; value <= 20; ++value)
        out.push_back({"image/user/userLevel_" + std::to_string(value) + ".png", value < 10 ? 24 : 32, 16});
    return out;
}

// Five fixed pictures and the twenty level ones, 25 in all, each with a size that the test
// enforces.
std::vector<Picture> userPictures() {
    std::vector<Picture> out = {{"image/user/user_info_shadow.png", 32, 32},
                                {"image/user/ic-lumen.png", 48, 24},
                                {"image/user/ic-svip.png", 16, 16},
                                {"image/user/ic-tvip.png", 16, 16},
                                {"image/user/ic-vip.png", 16, 16}};
    for (const Picture& level : levelPictures()) out.push_back(level);
    return out;
}

// Used twice for the settings page: as names that must be of class Edit and as edits that must
// carry the hot-key attribute. A name added here is held to both.
const std::vector<const wchar_t*> kHotKeyEdits = {L"play_pause",
                                                  L"play_pre",
                                                  L"play_next",
                                                  L"play_up",
                                                  L"play_down",
                                                  L"favorite",
                                                  L"open_close_music",
                                                  L"min_complete",
                                                  L"global_play_pause",
                                                  L"global_play_pre",
                                                  L"global_play_next",
                                                  L"global_play_up",
                                                  L"global_play_down",
                                                  L"global_favorite",
                                                  L"global_open_close_music",
                                                  L"global_min_complete"};

// A radio listed in a group must also be listed under Option, because the test casts group members
// to COptionUI without checking their type.
std::vector<Skin> skins() {
    return {
        {"user pop-up",
         L"xml\\user_info_window.xml",
         260,
         176,
         {{L"Label", {L"userName", L"vipInfo"}},
          {L"Button", {L"vipBtn", L"vipOperate", L"userHome", L"logout"}},
          {L"Control", {L"avatar", L"vip", L"level", L"official", L"star", L"musician", L"talent"}}},
         {},
         {},
         userPictures()},
        {"settings page",
         L"xml\\setting.xml",
         800,
         600,
         {{L"Option",
           {L"normal_quality", L"high_quality", L"nondestructiv_quality", L"download_name_music",
            L"download_name_music_arist", L"download_name_arist_music", L"min_client", L"close_client"}},
          {L"CheckBox", {L"auto_run", L"open_global"}},
          {L"Button",
           {L"change_location", L"desktop_combo_algin", L"desktop_combo_self_select_btn",
            L"desktop_combo_aready_play_btn", L"desktop_combo_unplay_btn", L"desktop_combo_font_size",
            L"desktop_combo_font", L"clear_cache", L"service_item", L"download_app", L"check_update",
            L"feedback", L"recovery_default"}},
          {L"Label",
           {L"download_location", L"corvo_lyrics_show_single", L"corvo_lyrics_show_second",
            L"current_version", L"play_pause_conflict", L"play_pre_conflict", L"play_next_conflict",
            L"play_voice_up_conflict", L"play_voice_down_conflict", L"favorite_conflict",
            L"open_close_music_conflict", L"min_complete_conflict"}},
          {L"Edit", kHotKeyEdits},
          {L"Control",
           {L"aready_play_hori", L"desktop_combo_aready_play_color", L"un_play_hori",
            L"desktop_combo_unplay_color", L"corvo_lyrics_show_single_verti"}},
          {nullptr, {L"lyrics_show_hori"}}},
         {{"quality", {L"normal_quality", L"high_quality", L"nondestructiv_quality"}},
          {"download_name",
           {L"download_name_music", L"download_name_music_arist", L"download_name_arist_music"}},
          {"quit_model", {L"min_client", L"close_client"}}},
         kHotKeyEdits,
         {}},
        {"feedback window",
         L"xml\\feedback_window.xml",
         480,
         420,
         {{L"Option",
           {L"recommendations_feedback", L"musician_feedback", L"function_feedback", L"VIP_feedback",
            L"account_feedback", L"others_feedback"}},
          {L"RichEdit", {L"questions_feedback"}},
          {L"Edit", {L"mobile_email_feedback"}},
          {L"Label", {L"feedback_error_tip_show"}},
          {L"Button", {L"send_feedback", L"feedback_close"}}},
         {{"feedback_category",
           {L"recommendations_feedback", L"musician_feedback", L"function_feedback", L"VIP_feedback",
            L"account_feedback", L"others_feedback"}}},
         {},
         {{"image/setting/feedback_wnd.png", 64, 64}}},
    };
}

// Takes the same path the window gets and turns its backslashes round, so xml\setting.xml is read
// as xml/setting.xml below the resource folder. A file that can't be opened gives an empty string,
// which the test rejects.
std::string readSkin(const wchar_t* file) {
    std::string path = corvo::testpaths::binaryPath(CORVO_RES_REL) + "/" + plat::wideToUtf8(file);
    for (char& c : path)
        if (c == '\\') c = '/';
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every image the skin's own attributes name ("...image" attributes, bare or with file='...').
std::vector<std::string> imagesInSkin(const std::string& text) {
    std::vector<std::string> out;
    // Matches the tail of an attribute name, so bkimage="..." is found as well as a plain
    // image="...".
    const std::string marker = "image=\"";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const size_t begin = at + marker.size();
        const size_t end = text.find('"', begin);
        // A value with no closing quote ends the scan; what was collected so far is still
        // returned.
        if (end == std::string::npos) break;
        std::string value = text.substr(begin, end - begin);
        const size_t file = value.find("file='");
        if (file != std::string::npos) {
            const size_t close = value.find('\'', file + 6);
            // The 6 is the length of file=' itself. For file='a.png' dest='0,0,4,4' the opening is
            // at 0 and the closing quote at 11, so 11 - 0 - 6 = 5 characters are kept: a.png.
            value = value.substr(file + 6, close == std::string::npos ? std::string::npos : close - file - 6);
        }
        if (value.empty()) continue;
        // Forward slashes let the path match the Picture entries, which are compared as plain
        // text.
        for (char& c : value)
            if (c == '\\') c = '/';
        out.push_back(value);
    }
    return out;
}

// The element's own text, from "<Tag" to ">", for the control of that name.
std::string elementNamed(const std::string& text, const wchar_t* name) {
    // Both quotes belong to the key, so play_pause matches neither play_pause_conflict nor
    // global_play_pause.
    const std::string key = "name=\"" + plat::wideToUtf8(name) + "\"";
    const size_t at = text.find(key);
    // The empty result makes the caller's search for the attribute fail, so a missing edit is
    // reported and not passed over.
    if (at == std::string::npos) return "";
    // Going back to the opening bracket takes in attributes written before the name, so their
    // order in the tag doesn't matter.
    const size_t open = text.rfind('<', at);
    const size_t close = text.find('>', at);
    return text.substr(open, close - open + 1);
}

class UserSkinsTest : public ::testing::TestWithParam<Skin> {
protected:
    void SetUp() override {
        // Must come before a window is created, since the skin paths are relative to this folder.
        CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
        dui::testing::reset();
    }
};

TEST_P(UserSkinsTest, EveryNamedControlHasItsClassAndEveryImageIsThere) {
    const Skin& skin = GetParam();
    PlainSkinWindow window(skin.file);
    const HWND hwnd = window.Create(nullptr, L"skin", WS_POPUP, 0, 0, 0, skin.width, skin.height);
    ASSERT_NE(hwnd, nullptr);
    const dui::testing::Image image = dui::testing::render(hwnd);
    EXPECT_EQ(image.width, skin.width);

    for (const Named& group : skin.controls)
        for (const wchar_t* name : group.names) {
            CControlUI* c = dui::testing::findControl(hwnd, name);
            // Fatal, because the class check below calls through the pointer.
            ASSERT_NE(c, nullptr) << plat::wideToUtf8(name);
            if (group.cls) {
                // Compares the text of the exact class name, so a derived control reporting its
                // own name does not pass as its base.
                EXPECT_STREQ(c->GetClass(), group.cls) << plat::wideToUtf8(name);
            }
        }
    for (const auto& [group, radios] : skin.groups)
        for (const wchar_t* name : radios) {
            // The cast is unchecked and relies on the loop above having compared this name's class
            // with Option.
            auto* option = static_cast<COptionUI*>(dui::testing::findControl(hwnd, name));
            ASSERT_NE(option, nullptr) << plat::wideToUtf8(name);
            EXPECT_EQ(plat::wideToUtf8(option->GetGroup()), group) << plat::wideToUtf8(name);
        }

    const std::string text = readSkin(skin.file);
    // Without this an unreadable skin would yield no image names, and the picture checks would
    // pass over them in silence.
    ASSERT_FALSE(text.empty());
    for (const wchar_t* name : skin.hotKeyEdits)
        EXPECT_NE(elementNamed(text, name).find("hotkeyinput=\"true\""), std::string::npos)
            << plat::wideToUtf8(name);

    // Starts from the pictures with stated sizes, then adds those found only in the skin. One
    // named in both places keeps its stated size and is not added again; the others get 0, 0 and
    // need only load.
    std::vector<Picture> pictures = skin.pictures;
    for (const std::string& path : imagesInSkin(text)) {
        bool stated = false;
        for (const Picture& p : skin.pictures) stated = stated || p.path == path;
        if (!stated) pictures.push_back({path, 0, 0});
    }
    for (const Picture& picture : pictures) {
        const std::string path = corvo::testpaths::binaryPath(CORVO_RES_REL) + "/" + picture.path;
        // On failure cairo returns an error surface, never null, so the status tells whether the
        // picture loaded.
        cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
        EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS) << path;
        // Skipping the size of a failed surface keeps a missing file to one failure instead of
        // three.
        if (picture.width > 0 && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
            EXPECT_EQ(cairo_image_surface_get_width(surface), picture.width) << path;
            EXPECT_EQ(cairo_image_surface_get_height(surface), picture.height) << path;
        }
        // Also fine for an error surface, so there is one release for both outcomes.
        cairo_surface_destroy(surface);
    }
    ::DestroyWindow(hwnd);
    // Serves what the destruction left in the queue while the window object is still in scope.
    dui::testing::pump();
}

INSTANTIATE_TEST_SUITE_P(UserCentre, UserSkinsTest, ::testing::ValuesIn(skins()),
                         [](const ::testing::TestParamInfo<Skin>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs unique names: "user pop-up" becomes userpopup.
                             std::string name;
                             for (const char* c = info.param.label; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

}  // namespace
