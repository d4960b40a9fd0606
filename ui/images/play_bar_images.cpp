// The play bar's pictures: the default song picture, the favourite, desktop-lyric, previous, next,
// volume and mute strips (normal, hot and pushed cells of 24 x 24), the round play and pause buttons
// (cells of 36 x 36), the volume slider's track and knob, the quality badges (three 38 x 24 cells) and
// the overlays over the song picture; and the mini player's play and pause strips. Each strip's cells
// are where the skins' and the bar's image strings cut them.
#include "play_bar_images.h"

#include <pango/pangocairo.h>

#include <cmath>

#include "imagekit/ImageKit.h"

namespace {

using dui::imagekit::drawImage;
using dui::imagekit::setInk;

constexpr unsigned kGrey = 0x999999;
constexpr unsigned kDark = 0x4A4A4A;
constexpr unsigned kAccent = 0xFF410F;
constexpr unsigned kAccentHot = 0xFF6A40;
constexpr unsigned kAccentPushed = 0xE0380A;
constexpr unsigned kTrack = 0xD9D9D9;

enum class PlayBarStrip { Heart, Lyric, Badge };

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

// A rounded frame with the quality's short name inside. The text is laid out with the skins' CJK font
// (a package the program needs anyway); where it is missing, fontconfig's nearest font draws it.
void badge(cairo_t* cr, double x, unsigned c, const char* text) {
    setInk(cr, c);
    cairo_set_line_width(cr, 1);
    dui::imagekit::roundedRect(cr, x + 3.5, 4.5, 31, 15, 3);
    cairo_stroke(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("WenQuanYi Micro Hei");
    pango_font_description_set_absolute_size(font, 10 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text, -1);
    PangoRectangle ink{}, logical{};
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    // Centred by its ink, so that Latin capitals and CJK sit alike in the frame.
    cairo_move_to(cr, std::round(x + 19 - ink.x - ink.width / 2.0),
                  std::round(12 - ink.y - ink.height / 2.0));
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
}

bool strip(const std::filesystem::path& path, PlayBarStrip kind, bool open, const char* text = "") {
    const int cell = kind == PlayBarStrip::Badge ? 38 : 24;
    return drawImage(path, cell * 3, 24, [&](cairo_t* cr) {
        const unsigned looks[3] = {kGrey, kDark, kAccent};
        for (int i = 0; i < 3; ++i) {
            const double x = i * cell;
            if (kind == PlayBarStrip::Heart)
                // The third cell is the favourite's: filled.
                heart(cr, x + 4, 3, 16, i == 2 ? kAccent : looks[i], i == 2);
            else if (kind == PlayBarStrip::Lyric)
                lyricLines(cr, x, open ? kAccent : looks[i], open);
            else
                badge(cr, x, looks[i], text);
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
enum class Icon { Previous, Next, Voice, NoVoice, Play, Pause };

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
        case Icon::Play:
            cairo_move_to(cr, x + 7, 5);
            cairo_line_to(cr, x + 19, 12);
            cairo_line_to(cr, x + 7, 19);
            cairo_close_path(cr);
            cairo_fill(cr);
            break;
        case Icon::Pause:
            cairo_rectangle(cr, x + 7, 5, 3, 14);
            cairo_rectangle(cr, x + 14, 5, 3, 14);
            cairo_fill(cr);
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

// The bar's round play or pause button: an accent disc (lighter under the pointer, darker pressed) with
// a white triangle or two white bars, in cells of 36 x 36.
bool roundButton(const std::filesystem::path& path, bool pause) {
    return drawImage(path, 108, 36, [pause](cairo_t* cr) {
        const unsigned discs[3] = {kAccent, kAccentHot, kAccentPushed};
        for (int i = 0; i < 3; ++i) {
            const double x = i * 36;
            setInk(cr, discs[i]);
            cairo_arc(cr, x + 18, 18, 17, 0, 2 * M_PI);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            if (pause) {
                cairo_rectangle(cr, x + 12, 11, 4, 14);
                cairo_rectangle(cr, x + 20, 11, 4, 14);
            } else {
                // A little right of the middle, where a triangle looks centred.
                cairo_move_to(cr, x + 14, 10);
                cairo_line_to(cr, x + 26, 18);
                cairo_line_to(cr, x + 14, 26);
                cairo_close_path(cr);
            }
            cairo_fill(cr);
        }
    });
}

// The volume slider's track (grey) and its filled part (accent): a bar 4 pixels high, rounded, across a
// picture as high as the slider, stretched to its width.
bool sliderTrack(const std::filesystem::path& path, unsigned colour) {
    return drawImage(path, 80, 12, [colour](cairo_t* cr) {
        setInk(cr, colour);
        dui::imagekit::roundedRect(cr, 0, 4, 80, 4, 2);
        cairo_fill(cr);
    });
}

// The volume slider's knob: a white disc ringed in accent, normal, hot (ring filled lighter) and pushed,
// in cells of 12 x 12.
bool sliderKnob(const std::filesystem::path& path) {
    return drawImage(path, 36, 12, [](cairo_t* cr) {
        const unsigned rings[3] = {kAccent, kAccentHot, kAccentPushed};
        for (int i = 0; i < 3; ++i) {
            const double x = i * 12;
            setInk(cr, rings[i]);
            cairo_arc(cr, x + 6, 6, 5.5, 0, 2 * M_PI);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_arc(cr, x + 6, 6, i == 2 ? 2 : 3, 0, 2 * M_PI);
            cairo_fill(cr);
        }
    });
}

}  // namespace

bool drawPlayBarImages(const std::filesystem::path& root) {
    const std::filesystem::path player = root / "image" / "player";
    const std::filesystem::path panel = player / "playpanel";
    bool ok = songPicture(player / "songPic.png");
    ok = strip(panel / "collect.png", PlayBarStrip::Heart, false) && ok;
    ok = strip(panel / "lyric.png", PlayBarStrip::Lyric, false) && ok;
    ok = strip(panel / "lyric_open.png", PlayBarStrip::Lyric, true) && ok;
    ok = strip(panel / "player_quality_normal.png", PlayBarStrip::Badge, false, "标准") && ok;
    ok = strip(panel / "player_quality_hq.png", PlayBarStrip::Badge, false, "HQ") && ok;
    ok = strip(panel / "player_quality_sq.png", PlayBarStrip::Badge, false, "SQ") && ok;
    ok = strip(panel / "player_quality_local.png", PlayBarStrip::Badge, false, "本地") && ok;
    ok = overlay(panel / "open_sleep_lyric.png", true) && ok;
    ok = overlay(panel / "close_sleep_lyric.png", false) && ok;
    ok = iconStrip(panel / "previous.png", Icon::Previous) && ok;
    ok = iconStrip(panel / "next.png", Icon::Next) && ok;
    ok = iconStrip(panel / "voice.png", Icon::Voice) && ok;
    ok = iconStrip(panel / "novoice.png", Icon::NoVoice) && ok;
    ok = roundButton(panel / "play.png", false) && ok;
    ok = roundButton(panel / "pause.png", true) && ok;
    ok = sliderTrack(panel / "volume_track.png", kTrack) && ok;
    ok = sliderTrack(panel / "volume_fore.png", kAccent) && ok;
    ok = sliderKnob(panel / "volume_knob.png") && ok;
    ok = iconStrip(root / "image" / "minimode" / "play.png", Icon::Play) && ok;
    ok = iconStrip(root / "image" / "minimode" / "pause.png", Icon::Pause) && ok;
    return ok;
}
