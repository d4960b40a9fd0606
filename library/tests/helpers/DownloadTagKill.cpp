// Test helper: a fork server for the tag-kill test. It starts once (loading and initialising the program's
// libraries is most of a start under the sanitizers) and forks one download process per request, which the
// test lets finish or has killed anywhere on its way.
//
// Usage: DownloadTagKill SCHEMA FIXTURE REPEAT
// Requests come on standard input, one per line:
//   run WORKDIR   forks a process that downloads one song from a loopback service of its own (the MP3
//                 FIXTURE repeated REPEAT times) into WORKDIR and waits until it is finished and listed;
//                 it prints "child PID", then "start" when the transfer begins and "done STATUS" when the
//                 song is finished and its rows are written, followed by "took MICROSECONDS" since start.
//   kill          kills that process (SIGKILL) unless it ended already, and reaps it;
//   wait          reaps it once it ended by itself.
// After kill or wait the server prints "ended STATUS" (the wait status): the process is gone by then.
// The server forks while it has one thread only (it checks), so each process starts from a sound state and
// runs the program's own code from there; a process is killed with the server if the server dies first.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "CVDataBase.h"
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

namespace {

// The download of one process, as the program runs it from its start; never returns.
[[noreturn]] void downloadTagKillOnce(const std::string& schema, const std::filesystem::path& work,
                                      const std::string& audio) {
    plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide((work / "appdata").string()));
    plat::folders::setOverride(CSIDL_MYMUSIC, plat::utf8ToWide((work / "music").string()));
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    CVNetWork::getInstance();
    CVSettingsCache::setDownloadFolder((work / "downloads").string());
    CVSettingsCache::setVoiceQuality("l");

    testsupport::FileRoutes routes;
    testsupport::FileRoutes::Route route{audio, {}, true};
    route.shape.headers = {"Last-Modified: Wed, 21 Oct 2026 07:28:00 GMT", "Accept-Ranges: bytes"};
    routes.add("/song.mp3", route);
    testsupport::LoopbackServer server(routes.handler());

    CVMusicManager* hub = CVMusicManager::GetInstance();
    hub->init(plat::utf8ToWide((work / "Corvo.db").string()), plat::utf8ToWide(schema));
    CVMusicLibrary* library = hub->getMusicLibrary();
    const rapidjson::Document json = parseJson(
        R"({"songId":"9002","songName":"Song","artistName":"Artist","albumName":"Album","listenFiles":[)"
        R"({"quality":"l","format":"mp3","listenFile":")" +
        server.url("/song.mp3") + R"(","expire":4102444800000}]})");
    library->addRemoteMusics({new CVMusic(json)}, false);

    auto task = std::make_shared<CVMusicDownloader>(library->findRemoteMusic("9002"));
    std::printf("start\n");
    std::fflush(stdout);
    const auto started = std::chrono::steady_clock::now();
    task->run();
    plat::messages::pumpUntil(
        [&] {
            const int status = task->getDownloadStatus();
            return status == CVMusicDownloader::kFinished || status == CVMusicDownloader::kFailed;
        },
        std::chrono::seconds(30));
    CVMusicDownloader::waitForPostDownloadTasks(std::chrono::seconds(30));
    hub->dataBase->waitForBatches(std::chrono::seconds(10));
    // How long the run took from its start, measured here: the reader may get both lines at once.
    const long long tookUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
            .count();
    std::printf("done %d\ntook %lld\n", task->getDownloadStatus(), tookUs);
    std::fflush(stdout);
    server.stop();
    // The hub and the network live until the process ends, as in the program.
    std::_Exit(0);
}

// Threads of this process; a fork is sound only while there is one.
int downloadTagKillThreads() {
    std::error_code error;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

std::string downloadTagKillLine() {
    std::string line;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) line += static_cast<char>(c);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string schema = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    const std::string one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string audio;
    for (int i = std::stoi(argv[3]); i > 0; --i) audio += one;

    const pid_t server = getpid();
    pid_t child = 0;
    while (!std::feof(stdin)) {
        const std::string request = downloadTagKillLine();
        if (request.rfind("run ", 0) == 0 && child == 0) {
            if (downloadTagKillThreads() != 1) {
                std::fprintf(stderr, "the server has more than one thread: no sound fork\n");
                return 3;
            }
            std::fflush(stdout);
            child = fork();
            if (child < 0) return 4;
            if (child == 0) {
                // Ends with the server, so no download outlives a test that stopped early.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != server) std::_Exit(5);
                std::fclose(stdin);
                std::printf("child %d\n", static_cast<int>(getpid()));
                std::fflush(stdout);
                downloadTagKillOnce(schema, request.substr(4), audio);
            }
        } else if ((request == "kill" || request == "wait") && child > 0) {
            if (request == "kill") kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
            child = 0;
            std::printf("ended %d\n", status);
            std::fflush(stdout);
        }
    }
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return 0;
}
