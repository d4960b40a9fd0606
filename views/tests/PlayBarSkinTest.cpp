// The bar's part of the main skin holds every control the bar looks up, and every image string the bar
// sets names a file of the build's resources that holds the named cell. Its icons, badges, knob and line
// show as drawn, probed on the rendered window.
#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "PlayPanelHelper.h"
#include "TestPaths.h"
#include "ViewsFixture.h"
#include "WinUtf.h"
#include "testing/PlayBarControls.h"

using namespace views_test;

namespace {

class PlayBarSkin : public ViewsTest {
protected:
    // The control's rectangle in the window as rendered now (rendering lays the bar out first).
    RECT renderedRect(const wchar_t* name, dui::testing::Image& shown) {
        shown = dui::testing::render(host->GetHWND());
        return control(name)->GetPos();
    }
    // Within 40 in every channel.
    static bool near(uint32_t a, uint32_t b, int tolerance = 40) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
        return true;
    }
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
        const std::string path = corvo::testpaths::binaryPath(CORVO_RES_REL) + "/" + plat::wideToUtf8(file);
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

// The play and pause buttons are accent discs, round (their corners show the bar), with a white
// triangle or two white bars in the middle.
TEST_F(PlayBarSkin, PlayAndPauseAreRoundButtonsWithTheirSigns) {
    openHost();
    constexpr uint32_t kBar = 0xF2F2F2, kAccent = 0xFF410F, kWhite = 0xFFFFFF;
    struct Probe {
        POINT at;  // in the 36 x 36 button
        uint32_t colour;
    };
    struct Case {
        const wchar_t* button;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {L"PlayPanel_PlaySong",
         {{{1, 1}, kBar},
          {{34, 34}, kBar},
          {{3, 18}, kAccent},
          {{18, 3}, kAccent},
          {{18, 18}, kWhite},
          {{10, 18}, kAccent},
          {{27, 18}, kAccent}}},
        {L"PlayPanel_PauseSong",
         {{{1, 1}, kBar},
          {{34, 1}, kBar},
          {{14, 18}, kWhite},
          {{22, 18}, kWhite},
          {{18, 18}, kAccent},
          {{18, 6}, kAccent}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::wideToUtf8(c.button));
        // The pause button shows while a song plays; shown here by hand, as the bar does.
        control(L"PlayPanel_PlaySong")->SetVisible(std::wstring(c.button) == L"PlayPanel_PlaySong");
        control(L"PlayPanel_PauseSong")->SetVisible(std::wstring(c.button) == L"PlayPanel_PauseSong");
        dui::testing::Image shown;
        const RECT r = renderedRect(c.button, shown);
        ASSERT_EQ(r.right - r.left, 36);
        for (const Probe& p : c.probes) {
            const uint32_t seen = shown.rgb(r.left + p.at.x, r.top + p.at.y);
            EXPECT_TRUE(near(seen, p.colour)) << p.at.x << "," << p.at.y << ": " << std::hex << seen;
        }
    }
}

// Each quality badge names its quality inside its frame: the four differ, and each has ink inside the
// frame beyond a mark or two.
TEST_F(PlayBarSkin, QualityBadgesNameTheirQuality) {
    openHost();
    std::vector<std::vector<uint32_t>> looks;
    const char* codes[] = {"l", "h", "s", "local"};
    for (const char* code : codes) {
        SCOPED_TRACE(code);
        if (std::string(code) == "local") {
            auto* button = static_cast<DuiLib::CButtonUI*>(control(L"PlayPanel_SongQuality"));
            button->SetNormalImage(
                L"file='image\\player\\playpanel\\player_quality_local.png' source='0,0,38,24'");
        } else {
            bar()->setQualityBadge(code);
        }
        dui::testing::Image shown;
        const RECT r = renderedRect(L"PlayPanel_SongQuality", shown);
        ASSERT_EQ(r.right - r.left, 38);
        const uint32_t background = shown.rgb(r.left, r.top);
        std::vector<uint32_t> look;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) look.push_back(shown.rgb(x, y));
        // Inside the frame (3.5..34.5 x 4.5..19.5), off its lines: the name's ink spans two glyphs' width
        // and a glyph's height, where a mark or a dot would not.
        const RECT inside =
            shown.inkBox({r.left + 6, r.top + 7, r.left + 33, r.top + 18}, 0xFF000000u | background);
        const bool inked = inside.right > inside.left;
        EXPECT_GE(inked ? inside.right - inside.left : 0, 9) << "a name, not an empty frame or a dot";
        EXPECT_GE(inked ? inside.bottom - inside.top : 0, 6) << "a name, not an empty frame or a dot";
        for (const auto& other : looks) EXPECT_NE(look, other) << "each badge its own";
        looks.push_back(std::move(look));
    }
}

// The volume slider is a thin track with a round knob at its value: white in the middle, ringed in the
// accent; the track fills with the accent up to the knob.
TEST_F(PlayBarSkin, TheVolumeSliderHasAKnobOnAThinTrack) {
    openHost();
    auto* slider = static_cast<DuiLib::CSliderUI*>(control(L"voiceSlide"));
    for (int percent : {0, 50, 100}) {
        SCOPED_TRACE(percent);
        slider->SetValue(percent);
        dui::testing::Image shown;
        const RECT r = renderedRect(L"voiceSlide", shown);
        const RECT knob = slider->GetThumbRect();
        ASSERT_EQ(knob.right - knob.left, 12);
        const int cx = (knob.left + knob.right) / 2, cy = (knob.top + knob.bottom) / 2;
        EXPECT_TRUE(near(shown.rgb(cx, cy), 0xFFFFFF)) << "the knob's middle";
        EXPECT_TRUE(near(shown.rgb(cx - 5, cy), 0xFF410F)) << "its ring";
        EXPECT_TRUE(near(shown.rgb(knob.left, knob.top), 0xF2F2F2)) << "round, not square";
        // The track, away from the knob: thin (the bar shows above and below it).
        const int x = percent == 0 ? r.right - 4 : r.left + 2;
        const uint32_t track = percent == 0 ? 0xD9D9D9 : 0xFF410F;
        EXPECT_TRUE(near(shown.rgb(x, (r.top + r.bottom) / 2), track)) << "the track";
        EXPECT_TRUE(near(shown.rgb(x, r.top), 0xF2F2F2)) << "above the track";
        EXPECT_TRUE(near(shown.rgb(x, r.bottom - 1), 0xF2F2F2)) << "below the track";
    }
}

// The lyric button stays the skin's glyph after any number of toggles, with no picture over it: dark
// while the desktop lyric is hidden, the accent while it shows.
TEST_F(PlayBarSkin, TheLyricButtonKeepsItsGlyphInBothStates) {
    openHost();
    for (bool open : {true, false, true, false}) {
        SCOPED_TRACE(open ? "shown" : "hidden");
        click(L"PlayPanel_Lyric");
        settle();
        ASSERT_EQ(bar()->showDesktopLyric(false, true), open);
        EXPECT_EQ(std::wstring(control(L"PlayPanel_Lyric")->GetText().GetData()), L"词");
        EXPECT_EQ(imagesOf(L"PlayPanel_Lyric"), (std::vector<std::wstring>{L"", L"", L""}));
        // Away from the pointer, so that the hot colour does not show.
        dui::testing::moveTo(host->GetHWND(), POINT{400, 300});
        dui::testing::pump();
        dui::testing::Image shown;
        const RECT r = renderedRect(L"PlayPanel_Lyric", shown);
        int accent = 0, dark = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                accent += near(shown.rgb(x, y), 0xFF410F, 30);
                dark += near(shown.rgb(x, y), 0x4A4A4A, 30);
            }
        EXPECT_GT(open ? accent : dark, 10) << "the glyph in its state's colour";
        EXPECT_EQ(open ? dark : accent, 0) << "nothing in the other state's colour";
    }
}

// The line over the play bar spans the window at any width (it stopped at the skin's first width).
TEST_F(PlayBarSkin, TheBarsTopLineSpansTheWindowAtAnyWidth) {
    openHost();
    for (int width : {944, 1400}) {
        SCOPED_TRACE(width);
        ::SetWindowPos(host->GetHWND(), nullptr, 0, 0, width, 672, SWP_NOMOVE | SWP_NOZORDER);
        dui::testing::pump();
        dui::testing::Image shown;
        const RECT line = renderedRect(L"playbar_line", shown);
        ASSERT_EQ(shown.width, width);
        EXPECT_EQ(line.right, width);
        for (int x : {0, 943, width - 1}) EXPECT_EQ(shown.rgb(x, line.top), 0xE1E1E1u) << x;
        EXPECT_EQ(shown.rgb(width - 1, line.top + 1), 0xF2F2F2u) << "the bar below it";
    }
}

}  // namespace
