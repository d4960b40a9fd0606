// A second client process for the ini-store tests: writes numbered keys into the settings file.
// Usage: ini_writer <application-data folder> <key prefix> <count>
#include <cstdlib>
#include <string>

#include "IniStore.h"
#include "WinFolders.h"
#include "WinUtf.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide(argv[1]));
    const std::string prefix = argv[2];
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) IniStore::setSettingInt("shared", prefix + std::to_string(i), i);
    return 0;
}
