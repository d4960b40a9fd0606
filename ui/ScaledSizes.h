// Layout sizes shared by the main window and its neighbours: design pixels times the interface scale
// (g_scaleX, g_scaleY), truncated; and the slider tip's size, taken from its skin when it is made.
#pragma once

int scaledSideMenuWidth();    // 176, horizontal
int scaledPlayPanelHeight();  // 72, vertical
int scaledPlayListWidth();    // 305, horizontal
int scaledTitleBarHeight();   // 80, vertical; also how far the slider tip sits above the window's bottom

extern int g_sliderTipWidth;
extern int g_sliderTipHeight;
