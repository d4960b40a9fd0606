// The interface scale for a DPI.
#include "ShellScale.h"

float g_scaleX = 1.0f;
float g_scaleY = 1.0f;

float scaleForDpi(int dpi) {
    const int steps = dpi / 96;
    return static_cast<float>(steps < 1 ? 1 : steps);
}
