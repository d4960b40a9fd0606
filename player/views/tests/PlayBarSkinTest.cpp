// The bar's part of the main skin holds every control the bar looks up, and every image string the bar
// sets names a file of the build's resources that holds the named cell.
#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "PlayPanelHelper.h"
#include "ViewsFixture.h"
#include "WinUtf.h"
#include "testing/PlayBarControls.h"

using namespace views_test;

namespace {

class PlayBarSkin : public ViewsTest {
protected:
    // The three images of a button, as set now.
    std::vector<std::wstring> imagesOf(const wchar_t* name) {
        auto* button = static_cast<DuiLib::CButtonUI*>(control(name)->GetInterface(L"Button"));
        if (button == nullptr) return {};
        return {button->GetNormalImage(), button->GetHotImage(), button->GetPushedImage()};
    }
};

TEST_F(PlayBarSkin, TheMainSkinHoldsEveryControlOfTheBar) {
    openHost();
    for (const wchar_t* name : shell_test::kPlayBarControls) {
        EXPECT_NE(control(name), nullptr) << plat::wideToUtf8(name);
    }
    EXPECT_EQ(control(L"wander_cancel_btn")->GetParent(), control(L"wander_cancel"))
        << "the roam list's leave button stands in the container the bar shows and hides";
    EXPECT_NE(control(L"myslider11")->GetInterface(L"MyPlaySlider"), nullptr);
}

TEST_F(PlayBarSkin, EveryImageTheBarSetsHoldsItsCell) {
    openHost();
    PlayPanelHelper* bar = this->bar();
    std::vector<std::wstring> strings;
    auto collect = [&](const wchar_t* name) {
        for (const std::wstring& image : imagesOf(name)) strings.push_back(image);
    };
    bar->setFavoriteButton(true);
    collect(L"PlayPanel_UnFavSong");
    bar->setFavoriteButton(false);
    collect(L"PlayPanel_FavSong");
    bar->setLyricButtonOpen(true);
    collect(L"PlayPanel_Lyric");
    bar->setLyricButtonOpen(false);
    collect(L"PlayPanel_Lyric");
    for (const char* code : {"h", "s", "l", ""}) {
        bar->setQualityBadge(code);
        collect(L"PlayPanel_SongQuality");
    }
    bar->showPictureOverlay(true);
    strings.push_back(imagesOf(L"PlayPanel_SongPicture_Shadow")[0]);
    strings.push_back(PlayPanelHelper::kDefaultPicture);
    strings.push_back(L"file='image\\player\\playpanel\\player_quality_local.png' source='0,0,38,24'");
    strings.push_back(L"file='image\\player\\playpanel\\player_quality_local.png' source='76,0,114,24'");

    for (const std::wstring& text : strings) {
        SCOPED_TRACE(plat::wideToUtf8(text));
        // Either a plain file or "file='F' source='l,t,r,b'".
        std::wstring file = text;
        RECT cell{0, 0, 0, 0};
        const std::wstring head = L"file='", middle = L"' source='";
        if (text.rfind(head, 0) == 0) {
            const size_t end = text.find(middle);
            ASSERT_NE(end, std::wstring::npos);
            file = text.substr(head.size(), end - head.size());
            int l = 0, t = 0, r = 0, b = 0;
            ASSERT_EQ(std::swscanf(text.c_str() + end + middle.size(), L"%d,%d,%d,%d'", &l, &t, &r, &b), 4);
            cell = {l, t, r, b};
        }
        std::replace(file.begin(), file.end(), L'\\', L'/');
        const std::string path = std::string(CORVO_RES_DIR) + "/" + plat::wideToUtf8(file);
        const dui::testing::Image image = dui::testing::Image::loadPng(path);
        ASSERT_GT(image.width, 0) << path;
        if (cell.right == 0) cell = {0, 0, image.width, image.height};
        ASSERT_LE(cell.right, image.width);
        ASSERT_LE(cell.bottom, image.height);
        bool ink = false;
        for (int y = cell.top; y < cell.bottom && !ink; ++y)
            for (int x = cell.left; x < cell.right && !ink; ++x) ink = image.alpha(x, y) > 0;
        EXPECT_TRUE(ink) << "the cell is empty";
    }
}

// Previous, next, volume and mute show their icons on any machine: they are drawn, not taken from a font
// that may lack the glyphs. Probed where each icon has ink and where it has none.
TEST_F(PlayBarSkin, TransportAndVolumeIconsShowWithoutAFontForThem) {
    openHost();
    struct Probe {
        const wchar_t* button;
        POINT ink[2];    // in the icon's 24 x 24 cell
        POINT clear[2];  // background there
    };
    const Probe probes[] = {
        {L"PlayPanel_PreSong", {{6, 12}, {15, 12}}, {{22, 12}, {12, 2}}},
        {L"PlayPanel_NextSong", {{18, 12}, {9, 12}}, {{2, 12}, {12, 2}}},
        {L"PlayPanel_Voice", {{6, 12}, {21, 12}}, {{2, 2}, {2, 21}}},
        {L"PlayPanel_NoVoice", {{6, 12}, {19, 12}}, {{2, 2}, {22, 21}}},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(plat::wideToUtf8(probe.button));
        // The mute button shows while muted.
        if (std::wstring(probe.button) == L"PlayPanel_NoVoice") click(L"PlayPanel_Voice");
        ASSERT_TRUE(visible(probe.button));
        // Rendering lays the bar out first, so the button's place is current afterwards.
        const dui::testing::Image shown = dui::testing::render(host->GetHWND());
        const RECT r = control(probe.button)->GetPos();
        // The 24 x 24 icon sits in the middle of the button.
        const int left = r.left + (r.right - r.left - 24) / 2, top = r.top + (r.bottom - r.top - 24) / 2;
        const uint32_t background = shown.rgb(r.left + 1, r.top + 1);
        auto differs = [&](POINT p) {
            const uint32_t c = shown.rgb(left + p.x, top + p.y);
            for (int shift : {0, 8, 16})
                if (std::abs(int((c >> shift) & 0xFF) - int((background >> shift) & 0xFF)) > 64) return true;
            return false;
        };
        for (POINT p : probe.ink) EXPECT_TRUE(differs(p)) << "no ink at " << p.x << "," << p.y;
        for (POINT p : probe.clear) EXPECT_FALSE(differs(p)) << "ink at " << p.x << "," << p.y;
    }
}

}  // namespace
