// Entry point of the client. For now it prepares the data folders and the log, loads the settings and
// the music library, and tells where the log went.
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "AppFolders.h"
#include "CVConstants.h"
#include "CVDataBase.h"
#include "CVMusicDownloader.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVSettingsCache.h"
#include "CookieHook.h"
#include "CorvoHomeDelegate.h"
#include "FileLogger.h"
#include "FileUtils.h"
#include "IniStore.h"
#include "LegacyImport.h"
#include "TextUtils.h"
#include "UrlManager.h"
#include "WinCoreAudio.h"
#include "WinFolders.h"
#include "WinRegistry.h"
#include "audio/AudioPlayer.h"
#include "browser/CookieUpdate.h"
#include "effect/EffectManager.h"

int main() {
    // Transfers on the gateway library's and the browser runtime's worker threads may still be running
    // when the program exits; exit() must not tear OpenSSL down under them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    const std::wstring dataFolder = getAppDataFolder();
    if (dataFolder.empty()) {
        std::fprintf(stderr, "CorvoPC: no data folder (set HOME or XDG_DATA_HOME)\n");
        return 1;
    }
    for (const std::wstring& folder : {dataFolder, getCacheFolder(), getImageFolder(), getAudioFolder(),
                                       getAudioCoverFolder(), getTempAudioFolder()}) {
        if (!ensureDirectory(folder)) {
            std::fprintf(stderr, "CorvoPC: cannot create %s\n", wstringToUtf8(folder).c_str());
            return 1;
        }
    }
    // The data folder will hold the account's tokens: the user's alone.
    ::chmod(wstringToUtf8(dataFolder).c_str(), 0700);

    const std::wstring logPath =
        dataFolder + plat::kPathSeparator + L"log" + plat::kPathSeparator + L"log.txt";
    FileLogger::instance().open(logPath);
    logW(L"============Process Start====================================== ");
    logW(L"test Log");

    const std::wstring registryPath = dataFolder + plat::kPathSeparator + L"registry.dat";
    if (!plat::reg::useFile(registryPath))
        logW((L"Registry file unreadable, kept in memory: " + registryPath).c_str());

    // The media volume keys act on the system mixer (tests keep the in-process device).
    plat::audio::useBackend(plat::audio::Backend::SystemMixer);

    // Service pages, then the user's settings (the first run also registers the start with the session).
    // Cookies the program's own HTTP requests receive go into the browsers' store too.
    cookiehook::setUpdater(
        [](const std::string& url, const std::string& value) { updateCookie(url, value); });

    UrlManager* urls = UrlManager::GetInstance();
    urls->load(utf8ToWString(corvoHome().getResourcePath()) + L"config" + plat::kPathSeparator + L"url.json");
    urls->setCurrentHost(getProgramSetting("environment", "webhost", "product"));
    CVSettingsCache::load();
    logA(("Settings loaded, start with the session: " + std::to_string(CVSettingsCache::getStartupModel()))
             .c_str());

    // The sound effects live in the engine the player binds on its first use.
    EffectManager::setProcessEngine([] { return AudioPlayer::GetInstance()->getEngine(); });

    // The local database and the stored library, before any window can ask for a song.
    CVMusicManager* music = CVMusicManager::GetInstance();
    music->init(dataFolder + plat::kPathSeparator + L"Corvo.db",
                utf8ToWString(corvoHome().getResourcePath()) + L"db_music.json");
    // What an older client left behind is taken over once, at the first launch.
    importLegacyData();
    IniStore::setInfoString(FIRST_LAUNCH, "false");
    CVMusicLibrary* library = music->getMusicLibrary();
    logA(("Music library loaded: " + std::to_string(library->getRemoteMusicCount()) + " songs, " +
          std::to_string(library->getLocalMusics().size()) + " local files")
             .c_str());

    std::printf("CorvoPC: log written to %s\n", wstringToUtf8(logPath).c_str());
    // Writes still queued reach the files before the process ends.
    CVMusicDownloader::waitForPostDownloadTasks(std::chrono::seconds(10));
    music->dataBase->waitForBatches(std::chrono::seconds(10));
    return 0;
}
