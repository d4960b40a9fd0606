// QR pictures for the test service: a text encoded with libqrencode and drawn with cairo as a PNG of
// square modules (a white quiet zone of 4 modules around them), with the module matrix the test compares
// a rendered window against.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct QrPicture {
    std::string png;
    // modules[y][x]: dark. The symbol only, without the quiet zone.
    std::vector<std::vector<bool>> modules;
    int moduleSize = 0;  // pixels per module
    static constexpr int kQuietZone = 4;

    int symbolWidth() const { return static_cast<int>(modules.size()); }
    // The picture's side in pixels, quiet zone included.
    int pixelSize() const { return (symbolWidth() + 2 * kQuietZone) * moduleSize; }
};

// The text as a QR symbol (8-bit mode, error correction level M, the smallest version that holds it);
// throws std::runtime_error when libqrencode cannot encode it.
QrPicture renderQrPicture(const std::string& text, int moduleSize);

}  // namespace testsupport
