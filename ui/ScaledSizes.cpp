// The layout sizes multiplied by the interface scale.
#include "ScaledSizes.h"

#include "ShellScale.h"

int g_sliderTipWidth = 0;
int g_sliderTipHeight = 0;

int scaledSideMenuWidth() { return static_cast<int>(176 * g_scaleX); }
int scaledPlayPanelHeight() { return static_cast<int>(72 * g_scaleY); }
int scaledPlayListWidth() { return static_cast<int>(305 * g_scaleX); }
int scaledTitleBarHeight() { return static_cast<int>(80 * g_scaleY); }
