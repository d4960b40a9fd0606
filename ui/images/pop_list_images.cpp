// The pop lists' pictures, drawn with cairo at build time: row icons as strips of two 24 x 24 cells
// (normal grey, hovered white), the add-to-list arrow in two 16 x 16 cells, the check mark in two
// 14 x 14 cells (accent, white), and the two drop shadows.
#include "pop_list_images.h"

#include <cmath>
#include <filesystem>

#include "imagekit/ImageKit.h"

namespace {

// Draws each row of kStrips as one glyph painted twice side by side, then each row of kShadows
// through ImageKit. drawPopListImages opens the image for a row, drawStrip moves the origin to
// each cell and picks its colour, and drawGlyph adds the shape in that colour. A new glyph
// therefore needs a value here, a case in drawGlyph and a row in kStrips. A failure is remembered
// in the result while the remaining pictures are still drawn.
enum class Glyph {
    Play,
    Roam,
    Download,
    Downloaded,
    Remove,
    AddTo,
    Comment,
    ClearAll,
    Window,
    Exit,
    More,
    Check
};

// One glyph serves both cells, which differ only in colour. A cell of 24 makes an image of 48 x
// 24.
struct Strip {
    const char* path;
    int cell;  // cells are square; a strip holds two side by side
    Glyph glyph;
};

const Strip kStrips[] = {
    {"image/popwindow/popwindow_play_normal.png", 24, Glyph::Play},
    {"image/popwindow/popwindow_roam_normal.png", 24, Glyph::Roam},
    {"image/popwindow/popwindow_download_normal.png", 24, Glyph::Download},
    {"image/popwindow/popwindow_download_ok_normal.png", 24, Glyph::Downloaded},
    {"image/popwindow/popwindow_remove_normal.png", 24, Glyph::Remove},
    {"image/popwindow/popwindow_addto_collect_normal.png", 24, Glyph::AddTo},
    {"image/popwindow/popwindow_comment_normal.png", 24, Glyph::Comment},
    {"image/popwindow/popwindow_clear_all.png", 24, Glyph::ClearAll},
    {"image/desktoplyric/showMainWindow.png", 24, Glyph::Window},
    {"image/desktoplyric/showExit.png", 24, Glyph::Exit},
    {"image/popwindow/popwindow_more.png", 16, Glyph::More},
    {"image/chosen.png", 14, Glyph::Check},
};

// Both values are handed on to drawShadowImage; reach stays below half of size in both rows.
struct Shadow {
    const char* path;
    int size;
    int reach;
};

const Shadow kShadows[] = {
    {"image/player/playpanel/playpanel_shadow.png", 32, 8},
    {"image/login/num_shadow.png", 32, 7},
};

// Works in a square from 0 to s with the source colour already set by drawStrip. Each stroke or
// fill also empties the path, so the next shape starts fresh.
void drawGlyph(cairo_t* cr, Glyph glyph, double s) {
    cairo_set_line_width(cr, s / 12);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    switch (glyph) {
        case Glyph::Play:
            cairo_move_to(cr, s * 0.35, s * 0.25);
            cairo_line_to(cr, s * 0.75, s * 0.5);
            cairo_line_to(cr, s * 0.35, s * 0.75);
            cairo_close_path(cr);
            cairo_fill(cr);
            break;
        case Glyph::Roam:
            // Angle 0 points right, so starting 0.3 radians after it and stopping 0.3 before it
            // leaves a gap of about 34 degrees on the right side of the circle.
            cairo_arc(cr, s / 2, s / 2, s * 0.28, 0.3, 2 * M_PI - 0.3);
            cairo_stroke(cr);
            break;
        // Both share the arrow and the base line; Downloaded then adds a dot at the upper right.
        case Glyph::Download:
        case Glyph::Downloaded:
            cairo_move_to(cr, s * 0.5, s * 0.2);
            cairo_line_to(cr, s * 0.5, s * 0.62);
            cairo_move_to(cr, s * 0.32, s * 0.45);
            cairo_line_to(cr, s * 0.5, s * 0.63);
            cairo_line_to(cr, s * 0.68, s * 0.45);
            cairo_move_to(cr, s * 0.25, s * 0.8);
            cairo_line_to(cr, s * 0.75, s * 0.8);
            // Must come before the dot: stroking clears the arrow from the path, so the fill below
            // covers the dot alone.
            cairo_stroke(cr);
            if (glyph == Glyph::Downloaded) {
                cairo_arc(cr, s * 0.78, s * 0.25, s * 0.12, 0, 2 * M_PI);
                cairo_fill(cr);
            }
            break;
        case Glyph::Remove:
            cairo_move_to(cr, s * 0.3, s * 0.3);
            cairo_line_to(cr, s * 0.7, s * 0.7);
            cairo_move_to(cr, s * 0.7, s * 0.3);
            cairo_line_to(cr, s * 0.3, s * 0.7);
            cairo_stroke(cr);
            break;
        case Glyph::AddTo:
            cairo_move_to(cr, s * 0.5, s * 0.25);
            cairo_line_to(cr, s * 0.5, s * 0.75);
            cairo_move_to(cr, s * 0.25, s * 0.5);
            cairo_line_to(cr, s * 0.75, s * 0.5);
            cairo_stroke(cr);
            break;
        case Glyph::Comment:
            cairo_rectangle(cr, s * 0.22, s * 0.25, s * 0.56, s * 0.38);
            // The box's bottom edge lies at 0.25 + 0.38 = 0.63 of s, so the tail starts and ends
            // exactly on it.
            cairo_move_to(cr, s * 0.35, s * 0.63);
            cairo_line_to(cr, s * 0.35, s * 0.78);
            cairo_line_to(cr, s * 0.5, s * 0.63);
            cairo_stroke(cr);
            break;
        case Glyph::ClearAll:
            cairo_rectangle(cr, s * 0.3, s * 0.35, s * 0.4, s * 0.42);
            cairo_move_to(cr, s * 0.22, s * 0.28);
            cairo_line_to(cr, s * 0.78, s * 0.28);
            cairo_stroke(cr);
            break;
        case Glyph::Window:
            cairo_rectangle(cr, s * 0.22, s * 0.25, s * 0.56, s * 0.5);
            cairo_move_to(cr, s * 0.22, s * 0.36);
            cairo_line_to(cr, s * 0.78, s * 0.36);
            cairo_stroke(cr);
            break;
        case Glyph::Exit:
            // Both ends are measured from straight up, -pi/2 and 3 pi/2, with 0.6 radians taken
            // off each. That opens about 69 degrees at the top, where the upright line passes
            // through.
            cairo_arc(cr, s / 2, s * 0.54, s * 0.25, -M_PI / 2 + 0.6, 3 * M_PI / 2 - 0.6);
            // Starts a separate piece of path; without it a line would join the arc's end to the
            // upright.
            cairo_move_to(cr, s * 0.5, s * 0.2);
            cairo_line_to(cr, s * 0.5, s * 0.5);
            cairo_stroke(cr);
            break;
        case Glyph::More:
            // Left open and stroked, so it shows as a chevron and not as the solid triangle of
            // Play.
            cairo_move_to(cr, s * 0.38, s * 0.25);
            cairo_line_to(cr, s * 0.62, s * 0.5);
            cairo_line_to(cr, s * 0.38, s * 0.75);
            cairo_stroke(cr);
            break;
        case Glyph::Check:
            dui::imagekit::checkMark(cr, s);
            break;
    }
}

// Cell 0 is the normal look and cell 1 the hovered one. No clip is set here, so a glyph reaching
// past its square would show in the neighbouring cell.
void drawStrip(cairo_t* cr, const Strip& strip) {
    const int s = strip.cell;
    for (int cell = 0; cell < 2; ++cell) {
        // Keeps the shift, colour and line settings of one cell from carrying over into the next.
        cairo_save(cr);
        cairo_translate(cr, cell * s, 0);
        if (cell == 1)
            cairo_set_source_rgb(cr, 1, 1, 1);  // hovered: white on the accent row
        else
            dui::imagekit::setInk(cr, strip.glyph == Glyph::Check ? 0xFF410F : 0x4A4A4A);
        drawGlyph(cr, strip.glyph, s);
        cairo_restore(cr);
    }
}

}  // namespace

// Returns true only if every strip and shadow succeeded. In both loops the drawing call stands
// left of &&, so it runs even when ok is already false.
bool drawPopListImages(const std::filesystem::path& root) {
    bool ok = true;
    for (const Strip& strip : kStrips)
        ok = dui::imagekit::drawImage(root / strip.path, 2 * strip.cell, strip.cell,
                                      [&](cairo_t* cr) { drawStrip(cr, strip); }) &&
             ok;
    for (const Shadow& shadow : kShadows)
        ok = dui::imagekit::drawShadowImage(root / shadow.path, shadow.size, shadow.reach, 0.05) && ok;
    return ok;
}
