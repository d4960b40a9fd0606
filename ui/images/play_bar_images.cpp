// The play bar's pictures: the default song picture, the favourite, desktop-lyric, previous, next,
// volume and mute strips (normal, hot and pushed cells of 24 x 24), the quality badges (three 38 x 24
// cells) and the overlays over the song picture. Each strip's cells are where the bar's image strings cut
// them.
#include "play_bar_images.h"

#include <cmath>

#include "imagekit/ImageKit.h"

namespace {

using dui::imagekit::drawImage;
using dui::imagekit::setInk;

constexpr unsigned kGrey = 0x999999;
constexpr unsigned kDark = 0x4A4A4A;
constexpr unsigned kAccent = 0xFF410F;

enum class Strip { Heart, Lyric, Badge };

void heart(cairo_t* cr, double x, double y, double s, unsigned c, bool filled) {
    cairo_new_path(cr);
    cairo_move_to(cr, x + s / 2, y + s * 0.85);
    cairo_curve_to(cr, x - s * 0.1, y + s * 0.45, x + s * 0.15, y + s * 0.05, x + s / 2, y + s * 0.3);
    cairo_curve_to(cr, x + s * 0.85, y + s * 0.05, x + s * 1.1, y + s * 0.45, x + s / 2, y + s * 0.85);
    cairo_close_path(cr);
    setInk(cr, c);
    if (filled) {
        cairo_fill(cr);
    } else {
        cairo_set_line_width(cr, 1.5);
        cairo_stroke(cr);
    }
}

// Three lines of a lyric page, the middle one in the accent colour when open.
void lyricLines(cairo_t* cr, double x, unsigned c, bool open) {
    cairo_set_line_width(cr, 2);
    for (int i = 0; i < 3; ++i) {
        setInk(cr, open && i == 1 ? kAccent : c);
        cairo_move_to(cr, x + 5, 7 + i * 5);
        cairo_line_to(cr, x + 19 - (i == 1 ? 0 : 4), 7 + i * 5);
        cairo_stroke(cr);
    }
}

// A framed badge with marks inside: one to three bars by quality, a dot for a local file (no text, so no
// font is needed at build time).
void badge(cairo_t* cr, double x, unsigned c, int marks) {
    setInk(cr, c);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, x + 3.5, 5.5, 31, 13);
    cairo_stroke(cr);
    if (marks == 0) {
        cairo_arc(cr, x + 19, 12, 3, 0, 2 * M_PI);
        cairo_fill(cr);
        return;
    }
    for (int i = 0; i < marks; ++i) {
        const double left = x + 19 - marks * 3 + i * 6;
        cairo_rectangle(cr, left, 15 - 2 * (i + 1), 3, 2 * (i + 1) + 1);
        cairo_fill(cr);
    }
}

bool strip(const std::filesystem::path& path, Strip kind, bool open, int marks = 0) {
    const int cell = kind == Strip::Badge ? 38 : 24;
    return drawImage(path, cell * 3, 24, [&](cairo_t* cr) {
        const unsigned looks[3] = {kGrey, kDark, kAccent};
        for (int i = 0; i < 3; ++i) {
            const double x = i * cell;
            if (kind == Strip::Heart)
                // The third cell is the favourite's: filled.
                heart(cr, x + 4, 3, 16, i == 2 ? kAccent : looks[i], i == 2);
            else if (kind == Strip::Lyric)
                lyricLines(cr, x, open ? kAccent : looks[i], open);
            else
                badge(cr, x, looks[i], marks);
        }
    });
}

bool songPicture(const std::filesystem::path& path) {
    return drawImage(path, 48, 48, [](cairo_t* cr) {
        setInk(cr, 0xD9D9D9);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_arc(cr, 20, 32, 6, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_rectangle(cr, 24, 12, 3, 20);
        cairo_fill(cr);
    });
}

// A dark veil with an arrow: up opens the full-screen player, down closes it.
bool overlay(const std::filesystem::path& path, bool up) {
    return drawImage(path, 52, 52, [up](cairo_t* cr) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_line_width(cr, 3);
        cairo_move_to(cr, 16, up ? 30 : 22);
        cairo_line_to(cr, 26, up ? 20 : 32);
        cairo_line_to(cr, 36, up ? 30 : 22);
        cairo_stroke(cr);
    });
}

// The transport and volume icons, drawn as paths so that no font on the machine has to hold their
// glyphs: previous and next (a bar and a triangle), volume (a speaker with two waves) and mute (the
// speaker with a cross).
enum class Icon { Previous, Next, Voice, NoVoice };

void speaker(cairo_t* cr, double x) {
    cairo_move_to(cr, x + 4, 9);
    cairo_line_to(cr, x + 8, 9);
    cairo_line_to(cr, x + 13, 4);
    cairo_line_to(cr, x + 13, 20);
    cairo_line_to(cr, x + 8, 15);
    cairo_line_to(cr, x + 4, 15);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void icon(cairo_t* cr, double x, Icon kind) {
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    switch (kind) {
        case Icon::Previous:
        case Icon::Next: {
            // Drawn pointing right, mirrored for previous.
            const double dir = kind == Icon::Next ? 1 : -1;
            const double mid = x + 12;
            cairo_move_to(cr, mid - 7 * dir, 5);
            cairo_line_to(cr, mid + 5 * dir, 12);
            cairo_line_to(cr, mid - 7 * dir, 19);
            cairo_close_path(cr);
            cairo_fill(cr);
            cairo_rectangle(cr, dir > 0 ? mid + 5 : mid - 7, 5, 2, 14);
            cairo_fill(cr);
            break;
        }
        case Icon::Voice:
            speaker(cr, x);
            cairo_arc(cr, x + 13, 12, 4, -M_PI / 3, M_PI / 3);
            cairo_stroke(cr);
            cairo_arc(cr, x + 13, 12, 8, -M_PI / 3, M_PI / 3);
            cairo_stroke(cr);
            break;
        case Icon::NoVoice:
            speaker(cr, x);
            cairo_move_to(cr, x + 16, 9);
            cairo_line_to(cr, x + 22, 15);
            cairo_move_to(cr, x + 22, 9);
            cairo_line_to(cr, x + 16, 15);
            cairo_stroke(cr);
            break;
    }
}

// Normal, hot and pushed cells of 24 x 24.
bool iconStrip(const std::filesystem::path& path, Icon kind) {
    return drawImage(path, 72, 24, [kind](cairo_t* cr) {
        const unsigned looks[3] = {kDark, kAccent, kAccent};
        for (int i = 0; i < 3; ++i) {
            setInk(cr, looks[i]);
            icon(cr, i * 24, kind);
        }
    });
}

}  // namespace

bool drawPlayBarImages(const std::filesystem::path& root) {
    const std::filesystem::path player = root / "image" / "player";
    const std::filesystem::path panel = player / "playpanel";
    bool ok = songPicture(player / "songPic.png");
    ok = strip(panel / "collect.png", Strip::Heart, false) && ok;
    ok = strip(panel / "lyric.png", Strip::Lyric, false) && ok;
    ok = strip(panel / "lyric_open.png", Strip::Lyric, true) && ok;
    ok = strip(panel / "player_quality_normal.png", Strip::Badge, false, 1) && ok;
    ok = strip(panel / "player_quality_hq.png", Strip::Badge, false, 2) && ok;
    ok = strip(panel / "player_quality_sq.png", Strip::Badge, false, 3) && ok;
    ok = strip(panel / "player_quality_local.png", Strip::Badge, false, 0) && ok;
    ok = overlay(panel / "open_sleep_lyric.png", true) && ok;
    ok = overlay(panel / "close_sleep_lyric.png", false) && ok;
    ok = iconStrip(panel / "previous.png", Icon::Previous) && ok;
    ok = iconStrip(panel / "next.png", Icon::Next) && ok;
    ok = iconStrip(panel / "voice.png", Icon::Voice) && ok;
    ok = iconStrip(panel / "novoice.png", Icon::NoVoice) && ok;
    return ok;
}
