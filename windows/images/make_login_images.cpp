// Draws the sign-in window's images with cairo at build time into a resource folder: the drop shadows
// (the window's and the country list's), the hint background, the scanned-code picture, and the two
// 228 x 76 sprites of the page switch (normal, hot and pushed cells of 76 pixels). One row each.
#include <cmath>
#include <filesystem>
#include <utility>

#include "imagekit/ImageKit.h"

namespace {

enum class Kind { Shadow, Hint, Scanned, QrSprite, ManualSprite };

struct Picture {
    const char* path;  // under the resource folder
    int width;
    int height;
    Kind kind;
    int reach;  // shadows: how far the shadow reaches in from the edge
};

const Picture kPictures[] = {
    {"image/login/login_shadow.png", 64, 64, Kind::Shadow, 18},
    // image/login/num_shadow.png is the shell's (its common pop-up window draws it first).
    {"image/login/tip_bg.png", 240, 30, Kind::Hint, 0},
    {"image/login/scan_success.png", 100, 100, Kind::Scanned, 0},
    {"image/login/login_qrcode.png", 228, 76, Kind::QrSprite, 0},
    {"image/login/login_manual.png", 228, 76, Kind::ManualSprite, 0},
};

// One 76-pixel cell of a sprite: a corner tab in the cell's state colour with its symbol.
void drawCell(cairo_t* cr, int cell, bool qr) {
    const double shades[3] = {0.55, 0.35, 0.20};
    const double x = cell * 76.0;
    cairo_set_source_rgb(cr, 1.0, 0x41 / 255.0 * shades[cell] * 2, 0x0F / 255.0);
    cairo_move_to(cr, x, 0);
    cairo_line_to(cr, x + 76, 0);
    cairo_line_to(cr, x + 76, 76);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    if (qr) {
        // Three finder squares.
        for (auto [dx, dy] : {std::pair{44, 8}, std::pair{60, 8}, std::pair{60, 24}}) {
            cairo_rectangle(cr, x + dx, dy, 10, 10);
            cairo_fill(cr);
        }
    } else {
        // A screen with a keyboard line.
        cairo_rectangle(cr, x + 44, 10, 24, 16);
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
        cairo_rectangle(cr, x + 48, 30, 16, 3);
        cairo_fill(cr);
    }
}

void draw(cairo_t* cr, const Picture& p) {
    switch (p.kind) {
        case Kind::Shadow:
            dui::imagekit::ringShadow(cr, p.width, p.height, p.reach, 0.045);
            break;
        case Kind::Hint:
            dui::imagekit::setInk(cr, 0x333333, 0.85);
            dui::imagekit::roundedRect(cr, 0, 0, p.width, p.height, 6);
            cairo_fill(cr);
            break;
        case Kind::Scanned:
            dui::imagekit::setInk(cr, 0xFF410F);
            cairo_arc(cr, p.width / 2.0, p.height / 2.0, p.width / 2.0 - 2, 0, 2 * M_PI);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_set_line_width(cr, 8);
            cairo_move_to(cr, p.width * 0.28, p.height * 0.52);
            cairo_line_to(cr, p.width * 0.44, p.height * 0.68);
            cairo_line_to(cr, p.width * 0.74, p.height * 0.36);
            cairo_stroke(cr);
            break;
        case Kind::QrSprite:
        case Kind::ManualSprite:
            for (int cell = 0; cell < 3; ++cell) drawCell(cr, cell, p.kind == Kind::QrSprite);
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    return dui::imagekit::runImageProgram(argc, argv, [](const std::filesystem::path& root) {
        return dui::imagekit::drawPictures(root, kPictures, draw);
    });
}
