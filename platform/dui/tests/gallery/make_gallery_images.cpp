// Draws the gallery skin's images with cairo at build time: sprites with one flat colour per cell
// (so tests can tell cells apart by a pixel), a nine-slice frame, a thumb, a shadow, and two images
// the toolkit must refuse (corrupt, oversized).
#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

void fill(cairo_t* cr, double x, double y, double w, double h, double r, double g, double b, double a = 1.0) {
    cairo_set_source_rgba(cr, r, g, b, a);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

bool save(cairo_surface_t* s, const std::string& path) {
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_gallery_images OUTPUT_DIR\n");
        return 2;
    }
    const std::string out = std::string(argv[1]) + "/image/";
    std::filesystem::create_directories(out);
    bool ok = true;

    // Four 24 x 24 cells: red, green, blue, grey (normal, hot, pushed, disabled).
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 96, 24);
    cairo_t* cr = cairo_create(s);
    fill(cr, 0, 0, 24, 24, 1, 0, 0);
    fill(cr, 24, 0, 24, 24, 0, 1, 0);
    fill(cr, 48, 0, 24, 24, 0, 0, 1);
    fill(cr, 72, 0, 24, 24, 0.5, 0.5, 0.5);
    cairo_destroy(cr);
    ok = save(s, out + "sprite.png") && ok;

    // Nine-slice frame 30 x 30: 10-pixel corners red, edges green, middle blue.
    s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 30, 30);
    cr = cairo_create(s);
    fill(cr, 0, 0, 30, 30, 0, 1, 0);
    for (int x : {0, 20})
        for (int y : {0, 20}) fill(cr, x, y, 10, 10, 1, 0, 0);
    fill(cr, 10, 10, 10, 10, 0, 0, 1);
    cairo_destroy(cr);
    ok = save(s, out + "frame.png") && ok;

    // Check box cells 16 x 16: unchecked white with a black border, checked black.
    s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 16);
    cr = cairo_create(s);
    fill(cr, 0, 0, 16, 16, 0, 0, 0);
    fill(cr, 1, 1, 14, 14, 1, 1, 1);
    fill(cr, 16, 0, 16, 16, 0, 0, 0);
    cairo_destroy(cr);
    ok = save(s, out + "check.png") && ok;

    // Slider thumb and fill.
    s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
    cr = cairo_create(s);
    fill(cr, 0, 0, 10, 10, 1, 0.55, 0);
    cairo_destroy(cr);
    ok = save(s, out + "thumb.png") && ok;

    // Half-transparent black for see-through probes.
    s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cr = cairo_create(s);
    fill(cr, 0, 0, 8, 8, 0, 0, 0, 0.5);
    cairo_destroy(cr);
    ok = save(s, out + "half.png") && ok;

    // Shadow: 30 x 30, darker towards the middle, with a 15-pixel corner.
    s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 30, 30);
    cr = cairo_create(s);
    for (int i = 0; i < 15; ++i) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.02 * i);
        cairo_rectangle(cr, i, i, 30 - 2 * i, 30 - 2 * i);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    ok = save(s, out + "shadow.png") && ok;

    // Too large to be accepted (wider than 8192).
    s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 9000, 2);
    ok = save(s, out + "huge.png") && ok;

    // Not an image at all.
    if (FILE* f = std::fopen((out + "corrupt.png").c_str(), "wb")) {
        const char junk[] = "\x89PNG\r\n\x1a\nthis is not a PNG stream";
        std::fwrite(junk, 1, sizeof junk, f);
        std::fclose(f);
    } else {
        ok = false;
    }
    return ok ? 0 : 1;
}
