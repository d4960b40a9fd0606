// Draws the title bar's and the side menu's images with cairo at build time into a resource folder:
// the back and forward strips (normal, hot, pushed, disabled), the avatar rings, a transparent pixel,
// the menu icons (normal grey, pushed white), the create and arrow strips (normal, hot, pushed) and
// the count badge backgrounds. Each picture is one row of the table below.
#include <cmath>
#include <filesystem>

#include "imagekit/ImageKit.h"

namespace {

using dui::imagekit::roundedRect;
using dui::imagekit::setInk;

// Paints a fixed table of small pictures into a resource folder. The image program hands main's
// lambda the folder, drawPictures takes the table and the draw callback, and draw splits a picture
// into its state cells, choosing ink and opacity for each. drawGlyph then adds the shape with
// whatever ink is set, so the colour must be chosen before it is called. A new shape needs a value
// here and a case in drawGlyph.
enum class Shape {
    Back,
    Forward,
    Ring,
    RingHover,
    Clear,
    Disc,
    Note,
    Bars,
    Folder,
    Clock,
    Heart,
    Bag,
    Plus,
    Up,
    Down,
    Badge
};
enum class Cells { One, Three, Four };

// The width covers the whole strip, so it should divide evenly by the cell count: 96 over four
// cells gives 24, 96 over three gives 32. In a three-cell strip rgb colours only the first cell;
// in a four-cell strip it colours all of them.
struct Picture {
    const char* path;  // under the resource folder
    int width, height;
    Shape shape;
    Cells cells;
    unsigned rgb;  // ink colour of a single-cell picture
};

constexpr unsigned kGrey = 0x4A4A4A;
constexpr unsigned kWhite = 0xFFFFFF;
constexpr unsigned kAccent = 0xFF410F;

// Badge rows must stay single-cell, because that shape fills the whole picture and ignores the
// cell's position.
const Picture kPictures[] = {
    {"image/headline/left_back.png", 96, 24, Shape::Back, Cells::Four, kWhite},
    {"image/headline/right_go.png", 96, 24, Shape::Forward, Cells::Four, kWhite},
    {"image/avatar_hover.png", 28, 28, Shape::RingHover, Cells::One, kWhite},
    {"image/avater_shadow.png", 28, 28, Shape::Ring, Cells::One, kWhite},
    {"image/pureTrans.png", 1, 1, Shape::Clear, Cells::One, 0},
    {"image/menu/ic_menu_find_music_normal.png", 24, 24, Shape::Disc, Cells::One, kGrey},
    {"image/menu/ic_menu_find_music_pushed.png", 24, 24, Shape::Disc, Cells::One, kWhite},
    {"image/menu/ic_menu_collect_normal.png", 24, 24, Shape::Note, Cells::One, kGrey},
    {"image/menu/ic_menu_collect_pushed.png", 24, 24, Shape::Note, Cells::One, kWhite},
    {"image/menu/ic_menu_ranking_normal.png", 24, 24, Shape::Bars, Cells::One, kGrey},
    {"image/menu/ic_menu_ranking_pushed.png", 24, 24, Shape::Bars, Cells::One, kWhite},
    {"image/menu/ic_menu_local_music_normal.png", 24, 24, Shape::Folder, Cells::One, kGrey},
    {"image/menu/ic_menu_local_music_pushed.png", 24, 24, Shape::Folder, Cells::One, kWhite},
    {"image/menu/ic_menu_recent_play_normal.png", 24, 24, Shape::Clock, Cells::One, kGrey},
    {"image/menu/ic_menu_recent_play_pushed.png", 24, 24, Shape::Clock, Cells::One, kWhite},
    {"image/menu/ic_menu_my_favorite_normal.png", 24, 24, Shape::Heart, Cells::One, kGrey},
    {"image/menu/ic_menu_my_favorite_pushed.png", 24, 24, Shape::Heart, Cells::One, kWhite},
    {"image/menu/ic_menu_purchased_normal.png", 24, 24, Shape::Bag, Cells::One, kGrey},
    {"image/menu/ic_menu_purchased_pushed.png", 24, 24, Shape::Bag, Cells::One, kWhite},
    {"image/menu/ic_menu_create.png", 72, 24, Shape::Plus, Cells::Three, kGrey},
    {"image/menu/ic_menu_up_arrow.png", 72, 24, Shape::Up, Cells::Three, kGrey},
    {"image/menu/ic_menu_down_arrow.png", 72, 24, Shape::Down, Cells::Three, kGrey},
    {"image/menu/select_download_backcolor_single.png", 16, 16, Shape::Badge, Cells::One, kAccent},
    {"image/menu/select_download_backcolor.png", 33, 16, Shape::Badge, Cells::One, kAccent},
    {"image/menu/no_select_download_backcolor_single.png", 16, 16, Shape::Badge, Cells::One, kWhite},
    {"image/menu/no_select_download_backcolor.png", 33, 16, Shape::Badge, Cells::One, kWhite},
    // The desktop lyric's lock and unlock strips, its hover background, and the mini player's shadow.
    {"image/desktoplyric/lock.png", 96, 32, Shape::Bag, Cells::Three, kWhite},
    {"image/desktoplyric/unlock.png", 96, 32, Shape::Bag, Cells::Three, kAccent},
    {"image/desktop_lyric_bk.png", 800, 130, Shape::Badge, Cells::One, 0x2B2B2B},
    {"image/minimode/miniMode_shadow.png", 16, 16, Shape::Badge, Cells::One, 0x000000},
};

// One glyph in a cell of `s` pixels at (x, 0).
void drawGlyph(cairo_t* cr, Shape shape, double x, double s, double w, double h) {
    // Set again for each glyph, because the ring shapes change the line width and the cells of a
    // strip share one context.
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The third cell of a 96 by 24 strip has x = 48 and s = 24, so its centre is (60, 12). Apart
    // from rings and badges, shapes use fixed pixel offsets from the centre, so a 32-pixel cell
    // gets more margin, not a larger glyph.
    const double cx = x + s / 2;
    const double cy = h / 2;
    switch (shape) {
        case Shape::Back:
            cairo_move_to(cr, cx + 3, cy - 6);
            cairo_line_to(cr, cx - 3, cy);
            cairo_line_to(cr, cx + 3, cy + 6);
            cairo_stroke(cr);
            break;
        case Shape::Forward:
            cairo_move_to(cr, cx - 3, cy - 6);
            cairo_line_to(cr, cx + 3, cy);
            cairo_line_to(cr, cx - 3, cy + 6);
            cairo_stroke(cr);
            break;
        case Shape::Ring:
        case Shape::RingHover:
            cairo_set_line_width(cr, shape == Shape::RingHover ? 3 : 1.5);
            // In a 28-pixel picture the radius is 12. The 3-pixel hover line reaches 13.5 from the
            // centre and so stays inside the edge at 14.
            cairo_arc(cr, cx, cy, s / 2 - 2, 0, 2 * M_PI);
            cairo_stroke(cr);
            break;
        case Shape::Disc:
            cairo_arc(cr, cx, cy, 8, 0, 2 * M_PI);
            // Stroking also clears the path; otherwise a line would join the outer circle to the
            // hub.
            cairo_stroke(cr);
            cairo_arc(cr, cx, cy, 2.5, 0, 2 * M_PI);
            cairo_fill(cr);
            break;
        case Shape::Note:
            cairo_arc(cr, cx - 3, cy + 5, 3, 0, 2 * M_PI);
            cairo_fill(cr);
            cairo_move_to(cr, cx, cy + 5);
            cairo_line_to(cr, cx, cy - 7);
            cairo_line_to(cr, cx + 6, cy - 4);
            cairo_stroke(cr);
            break;
        case Shape::Bars:
            for (int i = 0; i < 3; ++i) {
                // The bars are 4.5, 9 and 13.5 high and all end at cy + 7. Their left edges are 5
                // apart and each is 3.5 wide, leaving gaps of 1.5.
                cairo_rectangle(cr, cx - 7 + i * 5, cy + 7 - (i + 1) * 4.5, 3.5, (i + 1) * 4.5);
                cairo_fill(cr);
            }
            break;
        case Shape::Folder:
            roundedRect(cr, cx - 8, cy - 5, 16, 12, 2);
            cairo_stroke(cr);
            cairo_move_to(cr, cx - 8, cy - 5);
            cairo_line_to(cr, cx - 6, cy - 8);
            cairo_line_to(cr, cx - 1, cy - 8);
            cairo_stroke(cr);
            break;
        case Shape::Clock:
            cairo_arc(cr, cx, cy, 8, 0, 2 * M_PI);
            cairo_stroke(cr);
            cairo_move_to(cr, cx, cy - 5);
            cairo_line_to(cr, cx, cy);
            cairo_line_to(cr, cx + 4, cy + 2);
            cairo_stroke(cr);
            break;
        case Shape::Heart:
            cairo_move_to(cr, cx, cy + 7);
            // The two curves mirror each other: up the left side from the bottom tip to the notch
            // at cy - 4, then down the right side back to the tip.
            cairo_curve_to(cr, cx - 11, cy - 1, cx - 5, cy - 10, cx, cy - 4);
            cairo_curve_to(cr, cx + 5, cy - 10, cx + 11, cy - 1, cx, cy + 7);
            cairo_stroke(cr);
            break;
        case Shape::Bag:
            roundedRect(cr, cx - 7, cy - 3, 14, 11, 2);
            cairo_stroke(cr);
            // Cairo's y axis points down, so the angles from pi to 2 pi trace the upper half
            // circle, which forms the handle above the body.
            cairo_arc(cr, cx, cy - 3, 4, M_PI, 2 * M_PI);
            cairo_stroke(cr);
            break;
        case Shape::Plus:
            cairo_move_to(cr, cx - 6, cy);
            cairo_line_to(cr, cx + 6, cy);
            // The second move starts a new subpath, so both bars go into one stroke. Two strokes
            // in translucent ink would darken the crossing.
            cairo_move_to(cr, cx, cy - 6);
            cairo_line_to(cr, cx, cy + 6);
            cairo_stroke(cr);
            break;
        case Shape::Up:
            cairo_move_to(cr, cx - 5, cy + 3);
            cairo_line_to(cr, cx, cy - 3);
            cairo_line_to(cr, cx + 5, cy + 3);
            cairo_stroke(cr);
            break;
        case Shape::Down:
            cairo_move_to(cr, cx - 5, cy - 3);
            cairo_line_to(cr, cx, cy + 3);
            cairo_line_to(cr, cx + 5, cy - 3);
            cairo_stroke(cr);
            break;
        case Shape::Badge:
            // Half the height as radius turns 16 by 16 into a circle and 33 by 16 into a pill with
            // round ends.
            roundedRect(cr, 0, 0, w, h, h / 2);
            cairo_fill(cr);
            break;
        case Shape::Clear:
            break;
    }
}

void draw(cairo_t* cr, const Picture& p) {
    const double w = p.width;
    const double h = p.height;
    if (p.cells == Cells::One) {
        setInk(cr, p.rgb, 1.0);
        drawGlyph(cr, p.shape, 0, w, w, h);
        return;
    }
    const int count = p.cells == Cells::Four ? 4 : 3;
    // For 72 pixels and three cells s is 24, and the cells start at 0, 24 and 48.
    const double s = w / count;
    for (int i = 0; i < count; ++i) {
        const double x = i * s;
        // Normal, hot, pushed (a dark disc behind), and the disabled cell faint.
        if (i == 2) {
            // This replaces the current ink, so setInk has to follow it. The radius of s / 2 - 1
            // leaves one pixel free on each side, 11 in a 24-pixel cell.
            cairo_set_source_rgba(cr, 0, 0, 0, 0.2);
            cairo_arc(cr, x + s / 2, h / 2, s / 2 - 1, 0, 2 * M_PI);
            cairo_fill(cr);
        }
        // Three-cell strips switch to the accent colour from the second cell on, while four-cell
        // strips keep their ink and differ by opacity and the disc.
        const unsigned ink = p.cells == Cells::Three && i > 0 ? kAccent : p.rgb;
        // Opacity runs 0.85, 1, 1 and 0.3; the last value occurs only in four-cell strips.
        setInk(cr, ink, i == 0 ? 0.85 : i == 3 ? 0.3 : 1.0);
        drawGlyph(cr, p.shape, x, s, w, h);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The runner's result becomes the exit status of the build step.
    return dui::imagekit::runImageProgram(argc, argv, [](const std::filesystem::path& root) {
        return dui::imagekit::drawPictures(root, kPictures, draw);
    });
}
