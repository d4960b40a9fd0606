// The hub of the music model: the process-wide holder of the library, the local database and the
// other model services, created on first use and kept for the life of the process.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class CVDataBase;
class CVMusicCollectManager;
class CVMusicDownloadManager;
class CVMusicLibrary;
class CVMusicPlaylistManagerBase;

class CVMusicManager {
public:
    // The playlist manager lives in the player layer above this one, which installs its maker here.
    using PlaylistManagerFactory = std::function<CVMusicPlaylistManagerBase*()>;

    // Created once, also when several threads ask at the same time.
    static CVMusicManager* GetInstance();

    CVMusicLibrary* getMusicLibrary();
    CVMusicDownloadManager* getDownloadManager();
    // Null while no factory is installed.
    CVMusicPlaylistManagerBase* getPlaylistManager();
    static CVMusicLibrary* sharedMusicLibrary() { return GetInstance()->getMusicLibrary(); }
    static CVMusicDownloadManager* sharedDownloadManager() { return GetInstance()->getDownloadManager(); }
    static CVMusicPlaylistManagerBase* sharedPlaylistManager() { return GetInstance()->getPlaylistManager(); }
    static void setPlaylistManagerFactory(PlaylistManagerFactory factory);
    CVMusicCollectManager* getCollectManager();
    static CVMusicCollectManager* sharedCollectManager() { return GetInstance()->getCollectManager(); }

    // Start-up, once, on the main thread: opens the database (note the order of the paths: the
    // database first, the schema second), loads the library, then the download list, then the play lists.
    void init(const std::wstring& databasePath, const std::wstring& schemaPath);

    // Null before init.
    CVDataBase* dataBase = nullptr;
    // The database file init opened; empty before. What a failure to store names to the user.
    std::wstring databasePath;

    // Tests only: runs every queued database batch, then frees the services and the database, so the
    // next test starts from an empty hub. The factory stays installed.
    static void resetForTests();

private:
    CVMusicManager() = default;

    // Read without a lock once made; made under the hub's creation lock.
    std::atomic<CVMusicLibrary*> library_{nullptr};
    std::atomic<CVMusicDownloadManager*> downloadManager_{nullptr};
    std::atomic<CVMusicPlaylistManagerBase*> playlistManager_{nullptr};
    std::atomic<CVMusicCollectManager*> collectManager_{nullptr};
};
