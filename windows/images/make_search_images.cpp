// Draws the search drop-down's images with cairo at build time into a resource folder: the clear-history
// and next-hot-words sprites (72 x 24: normal, hot and pushed cells of 24 pixels), a history entry's
// delete mark and the drop-down's shadow.
#include <cmath>
#include <filesystem>

#include "imagekit/ImageKit.h"

namespace {

enum class Kind { ClearSprite, UpdateSprite, Delete, Shadow };

struct Picture {
    const char* path;  // under the resource folder
    int width;
    int height;
    Kind kind;
};

const Picture kPictures[] = {
    {"image/search/clear_all.png", 72, 24, Kind::ClearSprite},
    {"image/search/update.png", 72, 24, Kind::UpdateSprite},
    {"image/search/search_delete.png", 16, 16, Kind::Delete},
    {"image/search_shadow.png", 32, 32, Kind::Shadow},
};

// Grey at rest, the accent colour when hot, a darker accent when pushed.
void cellColour(cairo_t* cr, int cell) {
    dui::imagekit::setInk(cr, cell == 0 ? 0x999999 : cell == 1 ? 0xFF410F : 0xEA3B0D);
}

// A bin: lid, handle and body.
void drawBin(cairo_t* cr, double x) {
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, x + 6, 7.5);
    cairo_line_to(cr, x + 18, 7.5);
    cairo_stroke(cr);
    cairo_rectangle(cr, x + 10, 5, 4, 2.5);
    cairo_stroke(cr);
    cairo_move_to(cr, x + 7.5, 9);
    cairo_line_to(cr, x + 8.5, 19);
    cairo_line_to(cr, x + 15.5, 19);
    cairo_line_to(cr, x + 16.5, 9);
    cairo_stroke(cr);
}

// A circular arrow.
void drawRefresh(cairo_t* cr, double x) {
    cairo_set_line_width(cr, 1.8);
    cairo_arc(cr, x + 12, 12, 6, 0.3, 2 * M_PI - 0.6);
    cairo_stroke(cr);
    cairo_move_to(cr, x + 18.5, 4.5);
    cairo_line_to(cr, x + 18.5, 9.5);
    cairo_line_to(cr, x + 13.5, 9.5);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void draw(cairo_t* cr, const Picture& p) {
    switch (p.kind) {
        case Kind::ClearSprite:
        case Kind::UpdateSprite:
            for (int cell = 0; cell < 3; ++cell) {
                cellColour(cr, cell);
                if (p.kind == Kind::ClearSprite)
                    drawBin(cr, cell * 24.0);
                else
                    drawRefresh(cr, cell * 24.0);
            }
            break;
        case Kind::Delete:
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_set_line_width(cr, 1.6);
            cairo_move_to(cr, 4, 4);
            cairo_line_to(cr, 12, 12);
            cairo_move_to(cr, 12, 4);
            cairo_line_to(cr, 4, 12);
            cairo_stroke(cr);
            break;
        case Kind::Shadow:
            dui::imagekit::ringShadow(cr, p.width, p.height, 7, 0.05);
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    return dui::imagekit::runImageProgram(argc, argv, [](const std::filesystem::path& root) {
        return dui::imagekit::drawPictures(root, kPictures, draw);
    });
}
