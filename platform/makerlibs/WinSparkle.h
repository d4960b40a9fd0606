// The updater's C interface as the program calls it (libWinSparkle.so). Our stand-in records the calls,
// keeps the automatic-check choice, and never reaches the network: the feed host and the key are build
// settings (CORVO_UPDATE_FEED_HOST, CORVO_UPDATE_DSA_KEY), by default a ".invalid" host and no key.
#pragma once

#define WIN_SPARKLE_API extern "C" __attribute__((visibility("default")))

WIN_SPARKLE_API void win_sparkle_set_registry_path(const char* path);
WIN_SPARKLE_API void win_sparkle_set_automatic_check_for_updates(int state);
WIN_SPARKLE_API int win_sparkle_get_automatic_check_for_updates(void);
WIN_SPARKLE_API void win_sparkle_init(void);
WIN_SPARKLE_API void win_sparkle_check_update_with_ui(void);
WIN_SPARKLE_API void win_sparkle_cleanup(void);

// Test controls of the stand-in.
WIN_SPARKLE_API void WinSparkleStandIn_Reset(void);
// The calls since the reset, one a line ("set_registry_path Software\...").
WIN_SPARKLE_API const char* WinSparkleStandIn_Calls(void);
// The feed address the updater would read.
WIN_SPARKLE_API const char* WinSparkleStandIn_FeedUrl(void);
