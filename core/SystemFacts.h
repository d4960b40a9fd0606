// Facts about the machine and the program that headers, the gateway set-up and usage tracking report.
// The OS name, partner id, screen size and DPI are read once and kept for the rest of the run.
#pragma once

#include <string>

// "major.minor.build" of the file's version resource; empty when it has none.
std::wstring getFileVersion(const std::wstring& path);
// "2000", "XP", "2003", "Vista", "7", "8", "10" or "Unknown System"; empty for an unlisted major version.
// A failed query gives "Unknown System" and is asked again next time.
std::string getOSName();
// The installation's partner (channel) id from the registry, else "701287".
std::wstring getPartnerId();
// "width*height" of the primary screen as first seen.
std::string getScreenResolution();
// The DPI setting from the registry, "1" when none is recorded.
std::string getScreenDpi();

// Test hook: forgets the four kept facts, as at process start.
void resetSystemFactCaches();
