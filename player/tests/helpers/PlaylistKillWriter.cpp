// Test helper: replaces the main play list again and again, alternately with two different lists, until
// it is killed. After each finished replace it prints its number on stdout, one per line. Replace N
// stores list A (ids "A0".."A<a-1>", current index 7) when N is odd and list B ("B0".."B<b-1>", current
// index 3) when it is even.
// Usage: PlaylistKillWriter SCHEMA DATABASE SONGS_IN_A SONGS_IN_B
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "WinUtf.h"
#include "playlist/CVMusicPlaylistManager.h"
#include "playlist/CVPlayListQueen.h"

namespace {

void say(const std::string& text) {
    const std::string line = text + "\n";
    if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(1);
}

std::vector<CVMusic*> songs(CVMusicLibrary* library, const std::string& prefix, int count) {
    std::vector<CVMusic*> made;
    for (int i = 0; i < count; ++i) made.push_back(new CVMusic(prefix + std::to_string(i)));
    library->addRemoteMusics(made, false);
    std::vector<CVMusic*> cached;
    for (int i = 0; i < count; ++i) cached.push_back(library->findRemoteMusic(prefix + std::to_string(i)));
    return cached;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SCHEMA DATABASE SONGS_IN_A SONGS_IN_B\n", argv[0]);
        return 2;
    }
    CVMusicManager* hub = CVMusicManager::GetInstance();
    hub->init(plat::utf8ToWide(argv[2]), plat::utf8ToWide(argv[1]));
    CVMusicLibrary* library = hub->getMusicLibrary();
    const std::vector<CVMusic*> listA = songs(library, "A", std::atoi(argv[3]));
    const std::vector<CVMusic*> listB = songs(library, "B", std::atoi(argv[4]));
    // No player: the songs are only set up, which without an engine does nothing.
    CVMusicPlaylistManager manager(nullptr);
    CVPlayListQueen* main = manager.getList(CVMusicPlaylistManager::kMainList);
    // Bounded, so a test that fails to kill it does not leave it running for long.
    for (int number = 1; number <= 20000; ++number) {
        const bool odd = number % 2 == 1;
        main->setMusicsAndPlay(odd ? listA : listB, odd ? 7 : 3, false, -1);
        say(std::to_string(number));
    }
    return 0;
}
