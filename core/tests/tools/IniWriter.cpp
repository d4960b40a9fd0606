// A second client process for the ini-store tests: writes numbered keys into the settings file, or
// queues corvo.ini writes into several data folders and exits while the writer thread saves them.
// Usage: ini_writer <application-data folder> <key prefix> <count> [exit-while-saving]
#include <cstdlib>
#include <cstring>
#include <string>

#include "IniStore.h"
#include "WinFolders.h"
#include "WinUtf.h"

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "exit-while-saving") == 0)) return 2;
    plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide(argv[1]));
    const std::string prefix = argv[2];
    const int count = std::atoi(argv[3]);
    if (argc == 5) {
        // Each folder is a file of its own to the writer: a turn and a first sweep for each.
        for (int i = 0; i < count; ++i) {
            plat::folders::setOverride(CSIDL_APPDATA,
                                       plat::utf8ToWide(std::string(argv[1]) + "/" + std::to_string(i % 50)));
            IniStore::setAppString(prefix + std::to_string(i), std::to_string(i));
        }
        return 0;  // with writes still queued: the process ends under the writer thread
    }
    for (int i = 0; i < count; ++i) IniStore::setSettingInt("shared", prefix + std::to_string(i), i);
    return 0;
}
