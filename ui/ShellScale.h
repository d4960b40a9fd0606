// The interface scale that start-up derives from the main monitor's DPI and hands to the toolkit; the
// pop-up menus size themselves with it.
#pragma once

extern float g_scaleX;
extern float g_scaleY;

// DPI / 96 in whole steps: 96..191 give 1, 192..287 give 2 (120 DPI gives 1, not 1.25).
float scaleForDpi(int dpi);
