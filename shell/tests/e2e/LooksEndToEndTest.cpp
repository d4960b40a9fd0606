// What the real program looks like on a desktop (Xvfb, openbox): its windows carry the program's name
// as their title, the play bar's drawn icons show on screen (the round play button, the volume knob), its
// top line spans the maximised window, and the mini player's transport icons are drawn, not ASCII.
// Probed as the X server shows them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ProgramCase.h"
#include "testing/DuiTesting.h"

namespace {

using e2e::kProgramName;
constexpr unsigned kAccent = 0xFF410F, kBar = 0xF2F2F2, kWhite = 0xFFFFFF, kLine = 0xE1E1E1;

// Colours alike within a tolerance on every channel: anti-aliased icons need a wider one than flat fills.
bool looksLike(unsigned a, unsigned b, int tolerance = 40) { return e2e::near(a, b, tolerance); }

// The rectangles of the main window's named controls, laid out offscreen at the window's first size.
const std::map<std::wstring, RECT>& controlsOfMainWindow() {
    static const std::map<std::wstring, RECT> rects =
        e2e::mainWindowControls({L"PlayPanel_PlaySong", L"voiceSlide", L"minimode", L"maxbtn"});
    return rects;
}

// With CORVO_E2E_SHOTS naming a folder, the window as the screen shows it is saved there as NAME.png,
// for a person to look at.
void saveShot(const e2e::WindowInfo& w, const std::string& name) {
    const char* folder = std::getenv("CORVO_E2E_SHOTS");
    if (folder == nullptr || *folder == '\0') return;
    dui::testing::Image image;
    image.width = w.width;
    image.height = w.height;
    for (unsigned colour : e2e::pixels(w, 0, 0, w.width, w.height))
        image.pixels.push_back(0xFF000000u | colour);
    image.savePng(std::string(folder) + "/" + name + ".png");
}

POINT looksCentreOf(const std::wstring& control) { return e2e::centre(controlsOfMainWindow().at(control)); }

class LooksEndToEnd : public e2e::ProgramCase {
protected:
    // The one shown window of the class (the window's role), or none.
    e2e::WindowInfo shownWindow(const std::string& windowClass) {
        std::vector<e2e::WindowInfo> shown;
        e2e::waitFor(
            [&] {
                shown.clear();
                for (const e2e::WindowInfo& w : e2e::windowsOf(program->pid(), windowClass))
                    if (w.viewable) shown.push_back(w);
                return shown.size() == 1;
            },
            std::chrono::seconds(60));
        return shown.size() == 1 ? shown[0] : e2e::WindowInfo{};
    }
    // The colour at a point of the window, once it is `expected` (within the tolerance), or the last seen.
    unsigned settle(const e2e::WindowInfo& w, int x, int y, unsigned expected) {
        unsigned seen = 0;
        e2e::waitFor([&] { return looksLike(seen = e2e::pixel(w, x, y), expected); },
                     std::chrono::seconds(10));
        return seen;
    }

    std::unique_ptr<e2e::Program> program;
};

// The main window carries the program's name; its play button is a round accent disc with a white
// triangle (its corners show the bar), the volume slider has a white knob ringed in the accent at the
// saved volume, and maximised, the line over the play bar reaches the right edge.
TEST_F(LooksEndToEnd, MainWindowTitleIconsAndLineAtAnySize) {
    program = std::make_unique<e2e::Program>(home.path(), service->overrideText());
    e2e::WindowInfo window = shownWindow("CorvoHome");
    ASSERT_NE(window.id, 0u) << program->output();
    EXPECT_EQ(e2e::windowTitle(window.id), kProgramName);

    const RECT play = controlsOfMainWindow().at(L"PlayPanel_PlaySong");
    ASSERT_EQ(play.right - play.left, 36);
    struct Probe {
        int x, y;  // in the button
        unsigned colour;
        const char* what;
    };
    const Probe probes[] = {
        {18, 18, kWhite, "the triangle"}, {4, 18, kAccent, "the disc's left"},
        {18, 32, kAccent, "its bottom"},  {1, 1, kBar, "a corner: round"},
        {34, 34, kBar, "another corner"},
    };
    for (const Probe& p : probes) {
        const unsigned seen = settle(window, play.left + p.x, play.top + p.y, p.colour);
        EXPECT_TRUE(looksLike(seen, p.colour)) << p.what << ": " << std::hex << seen;
    }

    // The first start's volume is 30 %: the knob's middle sits 30 % along the slider's travel.
    const RECT volume = controlsOfMainWindow().at(L"voiceSlide");
    const int knobX = volume.left + 6 + (volume.right - volume.left - 12) * 30 / 100;
    const int knobY = (volume.top + volume.bottom) / 2;
    EXPECT_TRUE(looksLike(settle(window, knobX, knobY, kWhite), kWhite)) << "the knob's middle";
    EXPECT_TRUE(looksLike(e2e::pixel(window, knobX - 5, knobY), kAccent)) << "its ring";
    EXPECT_TRUE(looksLike(e2e::pixel(window, volume.right - 3, knobY - 4), kBar)) << "a thin track";

    saveShot(window, "main");
    const POINT max = looksCentreOf(L"maxbtn");
    ASSERT_TRUE(e2e::clickUntil(
        window, max.x, max.y,
        [&] {
            window = shownWindow("CorvoHome");
            return window.width > 944;
        },
        std::chrono::seconds(10)));
    // The line over the play bar, at the right end of the wider window.
    const int lineY = window.height - 72;
    EXPECT_TRUE(looksLike(settle(window, window.width - 2, lineY, kLine), kLine, 8))
        << std::hex << e2e::pixel(window, window.width - 2, lineY);
    EXPECT_TRUE(looksLike(e2e::pixel(window, window.width - 2, lineY + 1), kBar, 8));
    saveShot(window, "maximised");
    EXPECT_EQ(WEXITSTATUS(program->terminate()), 0) << program->output();
}

// The mini player carries the program's name, and under the pointer its previous, play and next
// buttons show drawn icons: dark ink where each icon's shape is, white around it.
TEST_F(LooksEndToEnd, MiniPlayerTitleAndTransportIcons) {
    program = std::make_unique<e2e::Program>(home.path(), service->overrideText());
    e2e::WindowInfo window = shownWindow("CorvoHome");
    ASSERT_NE(window.id, 0u) << program->output();
    const POINT mini = looksCentreOf(L"minimode");
    e2e::WindowInfo player;
    ASSERT_TRUE(e2e::clickUntil(
        window, mini.x, mini.y,
        [&] {
            const auto found = e2e::windowsOf(program->pid(), "MiniModeWindow");
            if (found.empty() || !found[0].viewable) return false;
            player = found[0];
            return true;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(e2e::windowTitle(player.id), kProgramName);

    // The controls (inset 14, 20; 24-pixel buttons 12 apart): previous, play, (pause hidden), next.
    struct Icon {
        int left;
        const char* what;
        std::vector<POINT> ink, clear;  // in the 24 x 24 button
    };
    const Icon icons[] = {
        {14, "previous", {{6, 12}, {15, 12}}, {{22, 12}, {12, 2}}},
        {50, "play", {{9, 12}, {12, 12}}, {{21, 12}, {3, 3}}},
        {86, "next", {{18, 12}, {9, 12}}, {{2, 12}, {12, 2}}},
    };
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            e2e::hover(player, 200, 32);
            return e2e::waitFor(
                [&] { return looksLike(e2e::pixel(player, icons[0].left + 6, 20 + 12), 0x4A4A4A, 60); },
                std::chrono::seconds(1));
        },
        std::chrono::seconds(10)))
        << "the controls under the pointer";
    saveShot(player, "mini");
    for (const Icon& icon : icons) {
        for (POINT p : icon.ink)
            EXPECT_TRUE(looksLike(e2e::pixel(player, icon.left + p.x, 20 + p.y), 0x4A4A4A, 60))
                << icon.what << " ink at " << p.x << "," << p.y;
        for (POINT p : icon.clear)
            EXPECT_TRUE(looksLike(e2e::pixel(player, icon.left + p.x, 20 + p.y), kWhite, 8))
                << icon.what << " clear at " << p.x << "," << p.y;
    }
    EXPECT_EQ(WEXITSTATUS(program->terminate()), 0) << program->output();
}

}  // namespace
