// CVMusicManager: first-use creation of the services and the start-up order.
#include "CVMusicManager.h"

#include <chrono>
#include <mutex>

#include "CVDataBase.h"
#include "CVImport.h"
#include "CVMusicCollectManager.h"
#include "CVMusicDownloadManager.h"
#include "CVMusicLibrary.h"
#include "CVMusicPlaylistManagerBase.h"

namespace {

// One lock covers the creation of all four services. It is not recursive, so a service constructor
// or the playlist factory, which run while it is held, must not ask the hub for a service that is
// not made yet.
std::mutex& creationMutex() {
    static std::mutex mutex;
    return mutex;
}

// Starts as an empty function, which tests false until setPlaylistManagerFactory fills it; both
// sides use it under the creation mutex.
CVMusicManager::PlaylistManagerFactory& playlistFactory() {
    static CVMusicManager::PlaylistManagerFactory factory;
    return factory;
}

}  // namespace

CVMusicManager* CVMusicManager::GetInstance() {
    static CVMusicManager* const instance = new CVMusicManager();  // never freed, like its services
    return instance;
}

CVMusicLibrary* CVMusicManager::getMusicLibrary() {
    // The acquire load pairs with the release store below: a thread that sees the pointer here
    // also sees the finished object and can skip the lock.
    if (CVMusicLibrary* library = library_.load(std::memory_order_acquire)) return library;
    std::lock_guard guard(creationMutex());
    // Checked again under the lock: of two threads that both read null above, the second finds the
    // first one's library here instead of making another.
    if (!library_.load()) library_.store(new CVMusicLibrary(), std::memory_order_release);
    return library_.load();
}

CVMusicDownloadManager* CVMusicManager::getDownloadManager() {
    if (CVMusicDownloadManager* downloads = downloadManager_.load(std::memory_order_acquire))
        return downloads;
    std::lock_guard guard(creationMutex());
    if (!downloadManager_.load())
        downloadManager_.store(new CVMusicDownloadManager(), std::memory_order_release);
    return downloadManager_.load();
}

CVMusicPlaylistManagerBase* CVMusicManager::getPlaylistManager() {
    if (CVMusicPlaylistManagerBase* playlists = playlistManager_.load(std::memory_order_acquire))
        return playlists;
    std::lock_guard guard(creationMutex());
    // Without a factory the pointer stays null, so a later call tries again once one is installed.
    if (!playlistManager_.load() && playlistFactory())
        playlistManager_.store(playlistFactory()(), std::memory_order_release);
    return playlistManager_.load();
}

void CVMusicManager::setPlaylistManagerFactory(PlaylistManagerFactory factory) {
    std::lock_guard guard(creationMutex());
    playlistFactory() = std::move(factory);
}

CVMusicCollectManager* CVMusicManager::getCollectManager() {
    if (CVMusicCollectManager* collects = collectManager_.load(std::memory_order_acquire)) return collects;
    std::lock_guard guard(creationMutex());
    if (!collectManager_.load())
        collectManager_.store(new CVMusicCollectManager(), std::memory_order_release);
    return collectManager_.load();
}

void CVMusicManager::init(const std::wstring& databasePath, const std::wstring& schemaPath) {
    this->databasePath = databasePath;
    dataBase = new CVDataBase(schemaPath, databasePath);
    getMusicLibrary()->load();
    getDownloadManager()->loadFromLocal();
    listKeptImportRecords();
    // Skipped when no factory is installed, and not made up for later in this class: the factory
    // must be set before init for the stored lists to be restored.
    if (CVMusicPlaylistManagerBase* playlists = getPlaylistManager()) playlists->load();
}

void CVMusicManager::resetForTests() {
    CVMusicManager* hub = GetInstance();
    if (hub->dataBase) hub->dataBase->waitForBatches(std::chrono::minutes(1));
    CVMusicPlaylistManagerBase* playlists;
    CVMusicDownloadManager* downloads;
    CVMusicCollectManager* collects;
    {
        // The pointers are taken out under the lock but deleted after its release, so a destructor
        // that asks the hub for a service does not block on a mutex its own thread holds.
        std::lock_guard guard(creationMutex());
        playlists = hub->playlistManager_.exchange(nullptr);
        downloads = hub->downloadManager_.exchange(nullptr);
        collects = hub->collectManager_.exchange(nullptr);
    }
    // Before the library: their requests to it are cancelled as they go.
    delete playlists;
    delete downloads;
    delete collects;
    // Waits, for up to a minute, for batches the three destructors may have queued, while the
    // library still exists.
    if (hub->dataBase) hub->dataBase->waitForBatches(std::chrono::minutes(1));
    CVMusicLibrary* library;
    {
        std::lock_guard guard(creationMutex());
        library = hub->library_.exchange(nullptr);
    }
    delete library;
    delete hub->dataBase;  // runs what the services queued while they went
    hub->dataBase = nullptr;
    hub->databasePath.clear();
}
