// The kit of the programs that draw skin images with cairo at build time: a rounded path, colours given
// as 0xRRGGBB, the ring drop shadow of pop-up windows, and writing a picture to its file.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <filesystem>
#include <functional>

namespace dui::imagekit {

// A rounded rectangle as a closed sub-path; `r` is the corners' radius.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r);

// Sets the source to a colour written 0xRRGGBB (higher bits are ignored, so 0xAARRGGBB reads too).
void setInk(cairo_t* cr, unsigned rgb, double alpha = 1.0);

// Where a shadow's one-pixel rings are drawn: on pixel centres, each ring darkening one row of pixels,
// or on pixel edges, each ring shared by two rows for a softer fall-off.
enum class RingGrid { PixelCentres, PixelEdges };

// The check mark of a chosen row, stroked in the current source across a cell of `s` pixels at the
// origin.
void checkMark(cairo_t* cr, double s);

// A drop shadow as `reach` rings from the outer edge inwards, clear at the edge and darker towards the
// inside up to the opacity `darkness`; the middle is left to the window.
void ringShadow(cairo_t* cr, int width, int height, int reach, double darkness,
                RingGrid grid = RingGrid::PixelCentres);

// How a finished surface becomes a file; true when the file was written.
using Encoder = bool (*)(cairo_surface_t* surface, const std::filesystem::path& file);
bool encodePng(cairo_surface_t* surface, const std::filesystem::path& file);

// Makes the file's folders, writes the surface with `encode` and destroys the surface. False, with the
// file named on stderr, when it could not be written.
bool writeImage(cairo_surface_t* surface, const std::filesystem::path& file, Encoder encode = encodePng);

// Draws a transparent width x height ARGB picture with `paint` and writes it as writeImage does.
bool drawImage(const std::filesystem::path& file, int width, int height,
               const std::function<void(cairo_t*)>& paint, Encoder encode = encodePng);

// A square picture holding only a ringShadow, written as writeImage does.
bool drawShadowImage(const std::filesystem::path& file, int size, int reach, double darkness,
                     RingGrid grid = RingGrid::PixelCentres);

// Draws each row of a table of pictures, rows holding `path` (under `root`), `width` and `height`, with
// `draw`; false when one could not be written (the others are still drawn).
template <class Picture, std::size_t N>
bool drawPictures(const std::filesystem::path& root, const Picture (&pictures)[N],
                  void (*draw)(cairo_t*, const Picture&)) {
    bool ok = true;
    for (const Picture& picture : pictures)
        ok = drawImage(root / picture.path, picture.width, picture.height,
                       [&](cairo_t* cr) { draw(cr, picture); }) &&
             ok;
    return ok;
}

// The body of such a program: `program RESOURCE_FOLDER`, drawing everything into the folder with
// `drawAll`. Answers the exit status: 0 when every picture was written, 1 when one was not, 2 on a
// wrong command line.
int runImageProgram(int argc, char** argv,
                    const std::function<bool(const std::filesystem::path& root)>& drawAll);

}  // namespace dui::imagekit
