// The play-queue window's and the sound-effect window's pictures, drawn with cairo at build time: strips
// of 24 x 24 cells for the row buttons (more: normal, hot; the favourite strip is the play bar's), the
// playing row's accent forms, the cover placeholder, the playing mask and indicator, the effect icons
// (normal grey, highlighted white), the check mark in two 16 x 16 cells (accent, white) and the two drop
// shadows. Each picture is one row of the tables below.
#include "play_queue_images.h"

#include <cmath>

#include "imagekit/ImageKit.h"

namespace {

// Turns constant tables into image files below the folder given to drawPlayQueueImages. Each strip
// row goes through writeStrip, which opens one image, sets up a cell at a time and has
// drawPlayQueueGlyph paint it in the ink set beforehand. The effect icons take the same path with
// a running variant number that changes their drawing, and the shadows go straight to ImageKit. A
// failed picture does not stop the rest; it only turns the final result false.
enum class PlayQueueGlyph { Heart, Dots, Note, Bars, Check, Cover, Mask };

constexpr unsigned kPlayQueueGrey = 0x4A4A4A;
constexpr unsigned kPlayQueueDark = 0x222222;
constexpr unsigned kPlayQueueAccent = 0xFF410F;
// Second cell of the playing row's strips, whose first cell is already in the plain accent.
constexpr unsigned kDeepAccent = 0xD03008;
constexpr unsigned kWhite = 0xFFFFFF;
constexpr unsigned kPlaceholder = 0xD9D9D9;

struct Cell {
    PlayQueueGlyph glyph;
    unsigned ink;  // 0xRRGGBB
};

// Only the first count entries of cells are drawn. Entries a row leaves out are zero-filled, which
// reads as a black Heart, so count must match the cells listed.
struct PlayQueueStrip {
    const char* path;
    int cell;  // square cells side by side
    Cell cells[3];
    int count;
};

const PlayQueueStrip kPlayQueueStrips[] = {
    {"image/player/playpanel/more.png",
     24,
     {{PlayQueueGlyph::Dots, kPlayQueueGrey}, {PlayQueueGlyph::Dots, kPlayQueueDark}},
     2},
    {"image/playlist/playing_favorite.png",
     24,
     {{PlayQueueGlyph::Heart, kPlayQueueAccent}, {PlayQueueGlyph::Heart, kDeepAccent}},
     2},
    {"image/playlist/playing_more.png",
     24,
     {{PlayQueueGlyph::Dots, kPlayQueueAccent}, {PlayQueueGlyph::Dots, kDeepAccent}},
     2},
    {"image/playlist/default_cover.png", 40, {{PlayQueueGlyph::Cover, kPlaceholder}}, 1},
    {"image/playlist/cover_mask.png", 40, {{PlayQueueGlyph::Mask, kWhite}}, 1},
    {"image/playlist/playing.png", 14, {{PlayQueueGlyph::Bars, kPlayQueueAccent}}, 1},
    {"image/effect/selected.png",
     16,
     {{PlayQueueGlyph::Check, kPlayQueueAccent}, {PlayQueueGlyph::Check, kWhite}},
     2},
};

// The effect icons: one per preset, normal grey and highlighted white.
const char* const kEffectIcons[] = {
    "image/effect/effect_no.png",         "image/effect/effect_concert.png",
    "image/effect/effect_bedroom.png",    "image/effect/effect_stonehouse.png",
    "image/effect/effect_theater.png",    "image/effect/effect_cave.png",
    "image/effect/effect_emptyalley.png", "image/effect/effect_city.png",
    "image/effect/effect_park.png",       "image/effect/effect_livingroom.png",
    "image/effect/effect_hall.png",       "image/effect/effect_basilica.png",
};

// Both rows keep reach below half of size: 15 of 48 and 8 of 32.
struct PlayQueueShadow {
    const char* path;
    int size;
    int reach;
};

const PlayQueueShadow kPlayQueueShadows[] = {
    {"image/popwindow/playlist_shadow.png", 48, 15},
    {"image/effect/effect_shadow.png", 32, 8},
};

// Only builds the path, from the bottom tip up the left side to the dip and back down the mirrored
// right side. The caller must stroke or fill it.
void heart(cairo_t* cr, double s) {
    cairo_move_to(cr, s * 0.5, s * 0.8);
    cairo_curve_to(cr, s * 0.1, s * 0.5, s * 0.15, s * 0.18, s * 0.5, s * 0.35);
    cairo_curve_to(cr, s * 0.85, s * 0.18, s * 0.9, s * 0.5, s * 0.5, s * 0.8);
    cairo_close_path(cr);
}

// Coordinates are fractions of the cell side s, so one drawing serves each cell size; the line is
// 2 pixels wide at s = 24. The colour is whatever source the caller has set. Only Note looks at
// variant.
void drawPlayQueueGlyph(cairo_t* cr, PlayQueueGlyph glyph, double s, int variant) {
    cairo_set_line_width(cr, s / 12);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    switch (glyph) {
        case PlayQueueGlyph::Heart:
            heart(cr, s);
            cairo_stroke(cr);
            break;
        case PlayQueueGlyph::Dots:
            for (int i = 0; i < 3; ++i) {
                cairo_arc(cr, s * (0.3 + 0.2 * i), s * 0.5, s / 14, 0, 2 * M_PI);
                cairo_fill(cr);
            }
            break;
        case PlayQueueGlyph::Note:
            // The effect icons: a note with 0..11 rings of sound beside it, so each preset has its own.
            cairo_arc(cr, s * 0.32, s * 0.7, s * 0.11, 0, 2 * M_PI);
            cairo_fill(cr);
            cairo_move_to(cr, s * 0.42, s * 0.7);
            cairo_line_to(cr, s * 0.42, s * 0.22);
            cairo_stroke(cr);
            // The remainder of variant by 4 gives the number of arcs and the quotient the height
            // of the block below. Variant 6 has two arcs, of radius 0.16 s and 0.26 s, and a block
            // one step high; variant 11 has three arcs and two steps.
            for (int ring = 0; ring < variant % 4; ++ring) {
                cairo_arc(cr, s * 0.5, s * 0.45, s * (0.16 + 0.1 * ring), -0.6, 0.6);
                cairo_stroke(cr);
            }
            if (variant >= 4) {
                // The top rises with the quotient while the bottom stays at 0.8 s.
                cairo_rectangle(cr, s * 0.7, s * (0.8 - 0.05 * (variant / 4)), s * 0.12,
                                s * 0.05 * (variant / 4));
                cairo_fill(cr);
            }
            break;
        case PlayQueueGlyph::Bars:
            for (int i = 0; i < 3; ++i) {
                // Subtracting h from s stands the bars on the cell's bottom edge. At s = 14 they
                // are 7, 11.2 and 7 high.
                const double h = s * (i == 1 ? 0.8 : 0.5);
                cairo_rectangle(cr, s * (0.1 + 0.3 * i), s - h, s * 0.2, h);
                cairo_fill(cr);
            }
            break;
        case PlayQueueGlyph::Check:
            dui::imagekit::checkMark(cr, s);
            break;
        case PlayQueueGlyph::Cover:
            // Paints the whole clip area in the cell's ink, so the cell's clip set by writeStrip
            // bounds it.
            cairo_paint(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_arc(cr, s * 0.5, s * 0.5, s * 0.25, 0, 2 * M_PI);
            cairo_stroke(cr);
            break;
        case PlayQueueGlyph::Mask:
            // The veil replaces the source colour; restoring brings back the cell's white ink for
            // the bars.
            cairo_save(cr);
            cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
            cairo_paint(cr);
            cairo_restore(cr);
            for (int i = 0; i < 3; ++i) {
                const double h = s * (i == 1 ? 0.4 : 0.25);
                cairo_rectangle(cr, s * (0.33 + 0.12 * i), s * 0.7 - h, s * 0.08, h);
                cairo_fill(cr);
            }
            break;
    }
}

// The image is count cells wide and one high: two cells of 24 give 48 x 24, the second starting at
// x = 24.
bool writeStrip(const std::filesystem::path& path, int size, const Cell* cells, int count, int variant) {
    return dui::imagekit::drawImage(path, size * count, size, [&](cairo_t* cr) {
        for (int i = 0; i < count; ++i) {
            // Save and restore must pair up for each cell. Clips only ever shrink by intersection,
            // so without the restore the second cell's clip would be empty and nothing would show
            // there.
            cairo_save(cr);
            cairo_translate(cr, i * size, 0);
            cairo_rectangle(cr, 0, 0, size, size);
            cairo_clip(cr);
            dui::imagekit::setInk(cr, cells[i].ink);
            drawPlayQueueGlyph(cr, cells[i].glyph, size, variant);
            cairo_restore(cr);
        }
    });
}

}  // namespace

bool drawPlayQueueImages(const std::filesystem::path& root) {
    bool ok = true;
    for (const PlayQueueStrip& strip : kPlayQueueStrips)
        ok = writeStrip(root / strip.path, strip.cell, strip.cells, strip.count, 0) && ok;
    int variant = 0;
    for (const char* icon : kEffectIcons) {
        const Cell cells[2] = {{PlayQueueGlyph::Note, kPlayQueueGrey}, {PlayQueueGlyph::Note, kWhite}};
        // The position in kEffectIcons becomes the variant, so reordering that table changes which
        // drawing a file gets. The call stands left of && so that both the drawing and the
        // increment still happen after an earlier failure.
        ok = writeStrip(root / icon, 24, cells, 2, variant++) && ok;
    }
    for (const PlayQueueShadow& shadow : kPlayQueueShadows)
        ok = dui::imagekit::drawShadowImage(root / shadow.path, shadow.size, shadow.reach, 0.06) && ok;
    return ok;
}
