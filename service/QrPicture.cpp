// Encoding a text as a QR code and drawing its PNG with the module matrix.
#include "QrPicture.h"

#include <cairo.h>
#include <qrencode.h>

#include <stdexcept>

namespace testsupport {

QrPicture renderQrPicture(const std::string& text, int moduleSize) {
    QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
    if (code == nullptr) throw std::runtime_error("libqrencode could not encode the text");
    QrPicture picture;
    picture.moduleSize = moduleSize;
    picture.modules.assign(code->width, std::vector<bool>(code->width, false));
    // libqrencode stores one byte per module, row by row. The lowest bit means dark; the others
    // describe the module's role and are masked off.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            picture.modules[y][x] = (code->data[y * code->width + x] & 1) != 0;
    QRcode_free(code);

    // Needs moduleSize and modules set above: 21 modules at 4 pixels give (21 + 8) * 4 = 116.
    const int side = picture.pixelSize();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, side, side);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    const int origin = QrPicture::kQuietZone * moduleSize;
    // The rectangles gather in one path, filled once below. Whole-pixel coordinates keep the edges
    // sharp, with no grey for a comparison to trip over.
    for (int y = 0; y < picture.symbolWidth(); ++y)
        for (int x = 0; x < picture.symbolWidth(); ++x)
            if (picture.modules[y][x])
                cairo_rectangle(cr, origin + x * moduleSize, origin + y * moduleSize, moduleSize, moduleSize);
    cairo_fill(cr);
    cairo_destroy(cr);
    // cairo hands over the PNG in pieces, so each is appended. The lambda captures nothing, as a C
    // callback requires, and reaches the string through closure.
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &picture.png);
    cairo_surface_destroy(surface);
    return picture;
}

}  // namespace testsupport
