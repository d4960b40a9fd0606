// Draws the user pop-up's and the feedback window's images with cairo at build time into a resource
// folder: the two drop shadows, the four membership-tier icons (each one solid colour, so that tests can
// tell them apart by a pixel), the level pictures 1 to 20 (24 x 16 below level 10, 32 x 16 from 10) and the
// settings page's toggle box.
#include <filesystem>
#include <string>

#include "imagekit/ImageKit.h"

namespace {

using dui::imagekit::drawImage;
using dui::imagekit::roundedRect;
using dui::imagekit::setInk;

// A solid rounded picture in the colour.
bool solid(const std::filesystem::path& file, int width, int height, unsigned argb) {
    return drawImage(file, width, height, [&](cairo_t* cr) {
        setInk(cr, argb);
        roundedRect(cr, 0, 0, width, height, 3);
        cairo_fill(cr);
    });
}

// The digits in white on an orange pill, from a 3 x 5 pixel font (no font files at build time).
const char* const kDigits[10] = {"111101101101111", "010110010010111", "111001111100111", "111001111001111",
                                 "101101111001001", "111100111001111", "111100111101111", "111001001001001",
                                 "111101111101111", "111101111001111"};

bool level(const std::filesystem::path& file, int value) {
    const int width = value < 10 ? 24 : 32;
    return drawImage(file, width, 16, [&](cairo_t* cr) {
        setInk(cr, 0xF5A623);
        roundedRect(cr, 0, 0, width, 16, 4);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        const std::string digits = std::to_string(value);
        int x = width - 4 - static_cast<int>(digits.size()) * 8 + 1;
        for (char d : digits) {
            const char* bits = kDigits[d - '0'];
            for (int row = 0; row < 5; ++row)
                for (int col = 0; col < 3; ++col)
                    if (bits[row * 3 + col] == '1') cairo_rectangle(cr, x + col * 2, 3 + row * 2, 2, 2);
            x += 8;
        }
        cairo_fill(cr);
    });
}

// The settings page's toggle box in two 16 x 16 cells: off (an empty grey box) and on (an accent box with a
// white check mark), so that every option shows its state, not only by its text colour.
bool toggle(const std::filesystem::path& file) {
    return drawImage(file, 32, 16, [&](cairo_t* cr) {
        setInk(cr, 0xFFFFFF);
        roundedRect(cr, 1.5, 1.5, 13, 13, 3);
        cairo_fill_preserve(cr);
        setInk(cr, 0xB0B0B0);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        setInk(cr, 0xFF410F);
        roundedRect(cr, 17, 1, 14, 14, 3);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_translate(cr, 18, 2);
        dui::imagekit::checkMark(cr, 12);
    });
}

// Every picture of the program under the resource folder; false when one could not be written.
bool drawAll(const std::filesystem::path& root) {
    bool ok = dui::imagekit::drawShadowImage(root / "image/user/user_info_shadow.png", 32, 7, 0.05);
    ok = dui::imagekit::drawShadowImage(root / "image/setting/feedback_wnd.png", 64, 20, 0.05) && ok;
    ok = toggle(root / "image/setting/toggle.png") && ok;
    ok = solid(root / "image/user/ic-lumen.png", 48, 24, 0xFF6C3CE0) && ok;
    ok = solid(root / "image/user/ic-svip.png", 16, 16, 0xFFE8A33D) && ok;
    ok = solid(root / "image/user/ic-tvip.png", 16, 16, 0xFF2ABA72) && ok;
    ok = solid(root / "image/user/ic-vip.png", 16, 16, 0xFFFF410F) && ok;
    for (int value = 1; value <= 20; ++value)
        ok = level(root / ("image/user/userLevel_" + std::to_string(value) + ".png"), value) && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) { return dui::imagekit::runImageProgram(argc, argv, drawAll); }
