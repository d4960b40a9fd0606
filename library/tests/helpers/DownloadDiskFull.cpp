// Test helper: downloads one song of 2 MiB through the download list, from a loopback service of its own,
// while the process may write files of at most 1 MiB (RLIMIT_FSIZE, with SIGXFSZ ignored, so that a write
// fails with EFBIG as on a full disk); then lifts the limit and retries the song as the download page does.
// Given an MP3 file, serves its audio over and over (2 MiB and more) instead, and lets files grow to the
// song's size and no further: the transfer fits, its tags do not. Then prints only "status N" and
// "reason TEXT" (the task's fail reason, UTF-8).
// Logs to WORKDIR/log.txt. Prints, one per line: after the failure "status N" (the task's download status),
// "heard N" (the last status the list's listener heard), "listed N" (songs in the list, the side menu's
// count), "partial N" (1 when the song's partial file is left) and "local N" (local songs); after the
// retry "listed N" and "local N". Exits 0.
// Usage: DownloadDiskFull SCHEMA WORKDIR [MP3]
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
#include "CVMusicDownloadDelegate.h"
#include "CVMusicDownloadManager.h"
#include "CVMusicDownloader.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVNetWork.h"
#include "CVSettingsCache.h"
#include "CVThreadPool.h"
#include "FileLogger.h"
#include "FileRoutes.h"
#include "LoopbackServer.h"
#include "WinFolders.h"
#include "WinMessages.h"
#include "WinUtf.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    const bool tagsOnly = argc == 4;
    const std::filesystem::path work(argv[2]);
    plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide((work / "appdata").string()));
    plat::folders::setOverride(CSIDL_MYMUSIC, plat::utf8ToWide((work / "music").string()));
    FileLogger::instance().open(plat::utf8ToWide((work / "log.txt").string()));
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    CVNetWork::getInstance();
    CVSettingsCache::setDownloadFolder((work / "downloads").string());
    CVSettingsCache::setVoiceQuality("l");

    std::string audio;
    if (tagsOnly) {
        std::FILE* mp3 = std::fopen(argv[3], "rb");
        if (!mp3) return 2;
        std::string frames;
        char block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, mp3)) > 0;) frames.append(block, n);
        std::fclose(mp3);
        if (frames.empty()) return 2;
        while (audio.size() < (2u << 20)) audio += frames;
    } else {
        audio.assign(2 << 20, '\0');
        std::mt19937 random(7);
        for (char& c : audio) c = static_cast<char>(random());
    }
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

    CVMusicDownloadManager* downloads = hub->getDownloadManager();
    struct Listener : CVMusicDownloadDelegate {
        void onDownloadingListChanged() override {}
        void onDownloadStatusChanged(CVMusicDownloader* task) override { heard = task->getDownloadStatus(); }
        int heard = 0;
    } listener;
    downloads->addDelegate(&listener);

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    const rlimit full{tagsOnly ? static_cast<rlim_t>(audio.size() + 64) : rlim_t{1} << 20, limit.rlim_max};
    if (setrlimit(RLIMIT_FSIZE, &full) != 0) return 3;

    downloads->addDownloads({"9001"}, "l", false, nullptr);
    const auto task = [&] { return downloads->findDownloader("9001"); };
    plat::messages::pumpUntil(
        [&] {
            const int status = task() ? task()->getDownloadStatus() : 0;
            return status == CVMusicDownloader::kFinished || status == CVMusicDownloader::kFailed;
        },
        std::chrono::seconds(30));
    // A failure seen while receiving is told once the partial's emptying is queued on the disk writer;
    // the program waits for that writer before it ends, and so does this helper, which has no shut-down.
    if (!CVDownloadCell::waitForDiskWrites(std::chrono::seconds(10))) return 4;
    hub->dataBase->waitForBatches(std::chrono::seconds(10));
    if (tagsOnly) {
        std::printf("status %d\nreason %s\n", task() ? task()->getDownloadStatus() : 0,
                    task() ? plat::wideToUtf8(task()->getFailReason()).c_str() : "");
        std::fflush(stdout);
        downloads->removeDelegate(&listener);
        server.stop();
        std::_Exit(0);
    }
    const bool partial = std::filesystem::exists(work / "downloads" / "Song.mp3.part");
    std::printf("status %d\nheard %d\nlisted %zu\npartial %d\nlocal %zu\n",
                task() ? task()->getDownloadStatus() : 0, listener.heard,
                downloads->getDownloadTasks().size(), partial ? 1 : 0, library->getLocalMusics().size());

    // Space again: the page's retry finishes the song, which then leaves the list.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    if (task()) task()->retry(nullptr);
    plat::messages::pumpUntil(
        [&] { return !task() || task()->getDownloadStatus() == CVMusicDownloader::kFailed; },
        std::chrono::seconds(30));
    if (!CVMusicDownloader::waitForPostDownloadTasks(std::chrono::seconds(10))) return 4;
    plat::messages::pumpUntil([&] { return library->getLocalMusics().size() > 0; }, std::chrono::seconds(10));
    hub->dataBase->waitForBatches(std::chrono::seconds(10));
    std::printf("listed %zu\nlocal %zu\n", downloads->getDownloadTasks().size(),
                library->getLocalMusics().size());
    std::fflush(stdout);
    downloads->removeDelegate(&listener);
    server.stop();
    // The hub and the network live until the process ends, as in the program.
    std::_Exit(0);
}
