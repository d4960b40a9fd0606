// What the music library layer calls of the playlist manager, which lives in the player layer above
// it and is installed into the hub through a factory.
#pragma once

#include <map>
#include <string>
#include <vector>

class CVMusic;
class CVMusicOperationHandler;

class CVMusicPlaylistManagerBase {
public:
    using Options = std::map<std::wstring, std::wstring>;

    virtual ~CVMusicPlaylistManagerBase() = default;
    // Restores the stored play lists and the current list; called once by CVMusicManager::init.
    virtual void load() = 0;
    // listName, handler and options may be null.
    virtual void playSongIds(const std::vector<std::string>& songIds, int startIndex, bool play,
                             const wchar_t* listName, CVMusicOperationHandler* handler,
                             const Options* options) = 0;
    virtual void playRoamSongs(const std::vector<std::string>& songIds, int startIndex, bool flag,
                               const wchar_t* listName, int radioValue) = 0;
    // The song of the current task, or null.
    virtual CVMusic* getCurrentMusic() = 0;
};
