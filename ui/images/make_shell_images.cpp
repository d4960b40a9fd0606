// Draws the shell's images with cairo at build time into a resource folder: the drop shadows of the
// main window and the confirm dialog, the window icon, the tray icon (an .ico file) and the thumbnail
// button icons. Each picture is one row of the table below.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "imagekit/ImageKit.h"
#include "play_bar_images.h"
#include "play_queue_images.h"
#include "pop_list_images.h"

namespace {

enum class Kind { Shadow, Badge, Previous, Play, Pause, Next };

struct Picture {
    const char* path;  // under the resource folder
    int size;
    Kind kind;
    int cornerReach;  // shadows: how far the shadow reaches in from the edge
};

const Picture kPictures[] = {
    {"image/main_shadow.png", 64, Kind::Shadow, 15},
    {"image/confirm_shadow.png", 64, Kind::Shadow, 19},
    {"icon/108.png", 32, Kind::Badge, 0},
    {"icon/132.png", 32, Kind::Previous, 0},
    {"icon/133.png", 32, Kind::Play, 0},
    {"icon/134.png", 32, Kind::Pause, 0},
    {"icon/135.png", 32, Kind::Next, 0},
    {"image/CorvoPC.ico", 32, Kind::Badge, 0},
};

void drawBadge(cairo_t* cr, int size) {
    dui::imagekit::setInk(cr, 0xFF410F);
    cairo_arc(cr, size / 2.0, size / 2.0, size / 2.0 - 1, 0, 2 * M_PI);
    cairo_fill(cr);
    // A white note.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, size * 0.40, size * 0.68, size * 0.12, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_rectangle(cr, size * 0.48, size * 0.22, size * 0.07, size * 0.48);
    cairo_fill(cr);
    cairo_move_to(cr, size * 0.55, size * 0.22);
    cairo_line_to(cr, size * 0.72, size * 0.32);
    cairo_line_to(cr, size * 0.55, size * 0.36);
    cairo_fill(cr);
}

void triangle(cairo_t* cr, double x0, double x1, double top, double bottom) {
    cairo_move_to(cr, x0, top);
    cairo_line_to(cr, x1, (top + bottom) / 2);
    cairo_line_to(cr, x0, bottom);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void drawTransport(cairo_t* cr, int size, Kind kind) {
    const double s = size;
    cairo_set_source_rgb(cr, 0.29, 0.29, 0.29);
    switch (kind) {
        case Kind::Play:
            triangle(cr, s * 0.3, s * 0.75, s * 0.2, s * 0.8);
            break;
        case Kind::Pause:
            cairo_rectangle(cr, s * 0.28, s * 0.2, s * 0.14, s * 0.6);
            cairo_rectangle(cr, s * 0.58, s * 0.2, s * 0.14, s * 0.6);
            cairo_fill(cr);
            break;
        case Kind::Next:
            triangle(cr, s * 0.2, s * 0.65, s * 0.2, s * 0.8);
            cairo_rectangle(cr, s * 0.68, s * 0.2, s * 0.1, s * 0.6);
            cairo_fill(cr);
            break;
        case Kind::Previous:
            triangle(cr, s * 0.8, s * 0.35, s * 0.2, s * 0.8);
            cairo_rectangle(cr, s * 0.22, s * 0.2, s * 0.1, s * 0.6);
            cairo_fill(cr);
            break;
        default:
            break;
    }
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// An icon file with one 32-bit image (BGRA rows bottom-up, then an all-clear AND mask).
bool writeIco(cairo_surface_t* surface, const std::filesystem::path& path) {
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int maskStride = ((w + 31) / 32) * 4;
    const uint32_t imageBytes = 40 + w * h * 4 + maskStride * h;
    std::vector<uint8_t> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(h));
    out.push_back(0);
    out.push_back(0);
    put16(out, 1);
    put16(out, 32);
    put32(out, imageBytes);
    put32(out, 6 + 16);
    put32(out, 40);
    put32(out, w);
    put32(out, h * 2);
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    put32(out, w * h * 4 + maskStride * h);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x) {
            // cairo keeps premultiplied colour; an icon wants it straight.
            const uint32_t p = row[x];
            const uint32_t a = p >> 24;
            auto un = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, c * 255 / a); };
            out.push_back(static_cast<uint8_t>(un(p & 0xFF)));
            out.push_back(static_cast<uint8_t>(un((p >> 8) & 0xFF)));
            out.push_back(static_cast<uint8_t>(un((p >> 16) & 0xFF)));
            out.push_back(static_cast<uint8_t>(a));
        }
    }
    out.insert(out.end(), static_cast<size_t>(maskStride * h), 0);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

// Every picture of the program under the resource folder; false when one could not be written.
bool drawAll(const std::filesystem::path& root) {
    bool ok = true;
    for (const Picture& picture : kPictures) {
        const std::filesystem::path path = root / picture.path;
        const auto paint = [&](cairo_t* cr) {
            // The main window's and the dialog's shadows keep their rings on pixel edges: softer than
            // the pop-ups'.
            if (picture.kind == Kind::Shadow)
                dui::imagekit::ringShadow(cr, picture.size, picture.size, picture.cornerReach, 0.045,
                                          dui::imagekit::RingGrid::PixelEdges);
            else if (picture.kind == Kind::Badge)
                drawBadge(cr, picture.size);
            else
                drawTransport(cr, picture.size, picture.kind);
        };
        ok = dui::imagekit::drawImage(path, picture.size, picture.size, paint,
                                      path.extension() == ".ico" ? writeIco : dui::imagekit::encodePng) &&
             ok;
    }
    if (!drawPopListImages(root)) ok = false;
    if (!drawPlayBarImages(root)) ok = false;
    if (!drawPlayQueueImages(root)) ok = false;
    return ok;
}

}  // namespace

int main(int argc, char** argv) { return dui::imagekit::runImageProgram(argc, argv, drawAll); }
