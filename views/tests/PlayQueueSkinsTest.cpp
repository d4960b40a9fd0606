// The play-queue and sound-effect skins: each builds, holds every control the windows look for, and every
// picture the windows set resolves to a file under the resource folder large enough for the cell it names.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "ControlLookup.h"
#include "DuiLib.h"
#include "EffectPopListItem.h"
#include "PlayListItemLCE.h"
#include "TestPaths.h"
#include "TextUtils.h"
#include "effect/ReverbPreset.h"

using namespace DuiLib;

namespace {

// Supplies the row classes that the two item skins must have as their root and returns null for
// other names. The rows are created with new and belong to the tree the builder returns, which the
// test deletes through its root.
class Rows : public IDialogBuilderCallback {
public:
    CControlUI* CreateControl(LPCTSTR className) override {
        if (std::wcscmp(className, L"PlayListItemLCE") == 0) return new PlayListItemLCE;
        if (wcscasecmp(className, L"EffectItem") == 0) return new EffectPopListItem;
        return nullptr;
    }
};

struct Skin {
    const wchar_t* file;
    const wchar_t* rootClass;  // null: a window skin
    std::vector<std::wstring> controls;
};

// The quoted value after `key=` in a descriptor ("file='...'"), or empty.
std::wstring valueOf(const std::wstring& descriptor, const std::wstring& key) {
    // The key is matched as plain text at its first occurrence, without the equals sign, so it
    // must not turn up earlier inside another value. For the key source, "file='a.png'
    // source='48,0,72,24'" gives 48,0,72,24.
    size_t at = descriptor.find(key);
    if (at == std::wstring::npos) return std::wstring();
    at = descriptor.find(L'\'', at);
    // A missing opening quote is passed on as npos, because at + 1 would wrap to 0 and search from
    // the start. The one check below then covers a missing opening and a missing closing quote.
    const size_t end = at == std::wstring::npos ? at : descriptor.find(L'\'', at + 1);
    if (end == std::wstring::npos) return std::wstring();
    return descriptor.substr(at + 1, end - at - 1);
}

// Checks a picture descriptor: its file exists under the resource folder and holds the source cell.
void expectPicture(const std::wstring& descriptor) {
    SCOPED_TRACE(wstringToUtf8(descriptor));
    std::wstring path = valueOf(descriptor, L"file");
    // Some pictures, such as the shadows, are given as a bare path with no file key, so the whole
    // descriptor is the path.
    if (path.empty()) path = descriptor;
    // Skin strings use Windows separators; on a POSIX file system a backslash is an ordinary
    // character in a name, so the file would not be found.
    std::replace(path.begin(), path.end(), L'\\', L'/');
    const std::filesystem::path full = (corvo::testpaths::binaryDir() / CORVO_RES_REL) / wstringToUtf8(path);
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(full.c_str(), &error);
    // A failed ASSERT leaves only this helper, which must return void for that; the calling loop
    // goes on to the next picture.
    ASSERT_NE(picture, nullptr) << full << ": " << (error != nullptr ? error->message : "");
    const int width = gdk_pixbuf_get_width(picture);
    const int height = gdk_pixbuf_get_height(picture);
    g_object_unref(picture);
    const std::wstring source = valueOf(descriptor, L"source");
    if (source.empty()) return;
    int left = 0, top = 0, right = 0, bottom = 0;
    // swscanf returns how many numbers it converted, so a cell with fewer than four fails here and
    // is not checked with leftover zeros.
    ASSERT_EQ(std::swscanf(source.c_str(), L"%d,%d,%d,%d", &left, &top, &right, &bottom), 4);
    // Right and bottom are exclusive edges and may equal the size: '48,0,72,24' needs a picture at
    // least 72 wide and 24 high. The last two checks reject an empty or reversed cell.
    EXPECT_LE(right, width);
    EXPECT_LE(bottom, height);
    EXPECT_LT(left, right);
    EXPECT_LT(top, bottom);
}

}  // namespace

TEST(PlayQueueSkins, EachSkinHoldsTheControlsTheWindowsFind) {
    // The skin names below are relative, so this has to be set before the builder opens the first
    // one.
    CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    const std::vector<Skin> skins = {
        {L"xml\\play_list.xml", nullptr, {L"play_list", L"songCount", L"listpanel", L"moreOpTitle"}},
        {L"xml\\play_list_item.xml",
         L"PlayListItemLCE",
         {L"item_listItemPic", L"item_listItemPic_mask", L"item_title", L"item_subTitle", L"item_gifStatus",
          L"item_songTime", L"item_collect", L"item_moreOp", L"mouseLeaveLayout", L"mouseEnterLayout",
          L"line_bottom"}},
        {L"xml\\play_effect_window.xml", nullptr, {L"EnvEffctList"}},
        {L"xml\\effect_list_item.xml", L"EffectItem", {L"itemText", L"logo", L"tailLogo"}},
    };
    for (const Skin& skin : skins) {
        SCOPED_TRACE(wstringToUtf8(skin.file));
        CPaintManagerUI manager;
        Rows rows;
        CDialogBuilder builder;
        CControlUI* root = builder.Create(skin.file, nullptr, &rows, &manager);
        ASSERT_NE(root, nullptr);
        if (skin.rootClass != nullptr) {
            EXPECT_STREQ(root->GetClass(), skin.rootClass);
        }
        // EXPECT keeps the loop going, so one run reports each missing name and still reaches the
        // delete below.
        for (const std::wstring& name : skin.controls)
            EXPECT_NE(findSubControl(root, name.c_str()), nullptr) << wstringToUtf8(name);
        // The root was never attached to a window, so the test owns it. It goes while the manager
        // it was built with is still alive.
        delete root;
    }
}

TEST(PlayQueueSkins, EveryPictureTheWindowsSetHoldsItsCell) {
    // Written out by hand: a picture that a window starts to use is checked only once it is added
    // here.
    std::vector<std::wstring> pictures = {
        L"image\\popwindow\\playlist_shadow.png",
        L"image\\effect\\effect_shadow.png",
        L"file='image\\player\\playpanel\\collect.png' source='48,0,72,24'",
        L"file='image\\player\\playpanel\\collect.png' source='0,0,24,24'",
        L"file='image\\player\\playpanel\\collect.png' source='24,0,48,24'",
        L"file='image\\playlist\\playing_favorite.png' source='0,0,24,24'",
        L"file='image\\playlist\\playing_favorite.png' source='24,0,48,24'",
        L"file='image\\playlist\\playing_more.png' source='0,0,24,24'",
        L"file='image\\playlist\\playing_more.png' source='24,0,48,24'",
        L"file='image\\player\\playpanel\\more.png' source='0,0,24,24'",
        L"file='image\\player\\playpanel\\more.png' source='24,0,48,24'",
        L"file='image\\effect\\selected.png' source='0,0,16,16'",
        L"file='image\\effect\\selected.png' source='16,0,32,16'",
        L"file='image\\playlist\\default_cover.png'",
        L"file='image\\playlist\\cover_mask.png'",
        L"image\\playlist\\playing.png",
    };
    // An index in this range without an icon would give an empty string, which expectPicture turns
    // into the resource folder itself, and that does not load as a picture.
    for (int preset = 0; preset < static_cast<int>(kReverbPresetCount); ++preset) {
        pictures.push_back(EffectPopListItem::presetIcon(preset, false));
        pictures.push_back(EffectPopListItem::presetIcon(preset, true));
    }
    for (const std::wstring& picture : pictures) expectPicture(picture);
    EXPECT_EQ(EffectPopListItem::presetIcon(12, false), L"");
    EXPECT_EQ(EffectPopListItem::presetIcon(-1, true), L"");
    EXPECT_EQ(EffectPopListItem::presetIcon(0, true),
              L"file='image\\effect\\effect_no.png' source='24,0,48,24'");
}
