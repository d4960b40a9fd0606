// The drawing kit of the skin-image programs: paths, colours, shadows and PNG output with cairo.
#include "imagekit/ImageKit.h"

#include <cmath>
#include <cstdio>
#include <system_error>

namespace dui::imagekit {

// Draws skin pictures in memory with cairo and writes them out as image files. runImageProgram
// checks the command line and passes the resource folder to its callback; each picture then goes
// through drawImage, which paints on a fresh ARGB32 surface and hands it to writeImage for
// encoding. The surface changes owner on that call and must not be touched afterwards. The path,
// ink and shadow helpers work on the caller's cairo context and leave the source and line width
// they set in force.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void setInk(cairo_t* cr, unsigned rgb, double alpha) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0,
                          alpha);
}

void checkMark(cairo_t* cr, double s) {
    cairo_set_line_width(cr, s / 7);
    cairo_move_to(cr, s * 0.15, s * 0.5);
    cairo_line_to(cr, s * 0.42, s * 0.78);
    cairo_line_to(cr, s * 0.88, s * 0.22);
    cairo_stroke(cr);
}

// Ring i has the opacity darkness * (i + 1) / reach: with a reach of 4 and a darkness of 0.4 the
// rings get 0.1, 0.2, 0.3 and 0.4 from the edge inwards. A reach of 0 draws nothing.
void ringShadow(cairo_t* cr, int width, int height, int reach, double darkness, RingGrid grid) {
    // A one-pixel line centred on 0.5 covers exactly pixel row 0; centred on 0 it covers half of
    // each neighbouring row.
    const double inset = grid == RingGrid::PixelCentres ? 0.5 : 0.0;
    for (int i = 0; i < reach; ++i) {
        cairo_set_source_rgba(cr, 0, 0, 0, darkness * (i + 1) / reach);
        cairo_rectangle(cr, i + inset, i + inset, width - 2 * i - 2 * inset, height - 2 * i - 2 * inset);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
}

bool encodePng(cairo_surface_t* surface, const std::filesystem::path& file) {
    return cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
}

bool writeImage(cairo_surface_t* surface, const std::filesystem::path& file, Encoder encode) {
    // A folder that cannot be made shows as the write failing, named below.
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const bool ok = encode(surface, file);
    cairo_surface_destroy(surface);
    if (!ok) std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return ok;
}

bool drawImage(const std::filesystem::path& file, int width, int height,
               const std::function<void(cairo_t*)>& paint, Encoder encode) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    paint(cr);
    // The context goes first, because writeImage encodes the surface and then gives it up.
    cairo_destroy(cr);
    return writeImage(surface, file, encode);
}

bool drawShadowImage(const std::filesystem::path& file, int size, int reach, double darkness, RingGrid grid) {
    return drawImage(file, size, size,
                     [&](cairo_t* cr) { ringShadow(cr, size, size, reach, darkness, grid); });
}

int runImageProgram(int argc, char** argv,
                    const std::function<bool(const std::filesystem::path& root)>& drawAll) {
    // The count includes the program's own name, so 2 means exactly one argument.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resource folder>\n", argc > 0 ? argv[0] : "program");
        return 2;
    }
    return drawAll(argv[1]) ? 0 : 1;
}

}  // namespace dui::imagekit
