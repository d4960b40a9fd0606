// Test helper: downloads one song of 2 MiB from a loopback service of its own while the process may
// write files of at most 1 MiB (RLIMIT_FSIZE, with SIGXFSZ ignored so a write fails with EFBIG as on a
// full disk). Prints "status N" (the task's download status) and "local N" (local songs the library
// holds), one per line, then exits 0.
// Usage: DownloadDiskFull SCHEMA WORKDIR
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "CVDataBase.h"
#include "CVDownloadCell.h"
#include "CVJson.h"
#include "CVMusic.h"
#include "CVMusicDownloader.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVNetWork.h"
#include "CVSettingsCache.h"
#include "CVThreadPool.h"
#include "FileRoutes.h"
#include "LoopbackServer.h"
#include "WinFolders.h"
#include "WinMessages.h"
#include "WinUtf.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::filesystem::path work(argv[2]);
    plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide((work / "appdata").string()));
    plat::folders::setOverride(CSIDL_MYMUSIC, plat::utf8ToWide((work / "music").string()));
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    CVNetWork::getInstance();
    CVSettingsCache::setDownloadFolder((work / "downloads").string());
    CVSettingsCache::setVoiceQuality("l");

    std::string audio(2 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : audio) c = static_cast<char>(random());
    testsupport::FileRoutes routes;
    testsupport::FileRoutes::Route route{audio, {}, true};
    route.shape.headers = {"Last-Modified: Wed, 21 Oct 2026 07:28:00 GMT", "Accept-Ranges: bytes"};
    routes.add("/song.mp3", route);
    testsupport::LoopbackServer server(routes.handler());

    CVMusicManager* hub = CVMusicManager::GetInstance();
    hub->init(plat::utf8ToWide((work / "Corvo.db").string()), plat::utf8ToWide(argv[1]));
    CVMusicLibrary* library = hub->getMusicLibrary();
    const rapidjson::Document json = parseJson(
        R"({"songId":"9001","songName":"Song","listenFiles":[{"quality":"l","format":"mp3","listenFile":")" +
        server.url("/song.mp3") + R"(","expire":4102444800000}]})");
    library->addRemoteMusics({new CVMusic(json)}, false);

    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;

    auto task = std::make_shared<CVMusicDownloader>(library->findRemoteMusic("9001"));
    task->run();
    plat::messages::pumpUntil(
        [&] {
            const int status = task->getDownloadStatus();
            return status == CVMusicDownloader::kFinished || status == CVMusicDownloader::kFailed;
        },
        std::chrono::seconds(30));
    hub->dataBase->waitForBatches(std::chrono::seconds(10));
    // A failure seen while receiving is told once the partial's emptying is queued on the disk writer;
    // the program waits for that writer before it ends, and so does this helper, which has no shut-down.
    if (!CVDownloadCell::waitForDiskWrites(std::chrono::seconds(10))) return 4;
    std::printf("status %d\nlocal %zu\n", task->getDownloadStatus(), library->getLocalMusics().size());
    std::fflush(stdout);
    server.stop();
    // The hub and the network live until the process ends, as in the program.
    std::_Exit(0);
}
