// Test helper: downloads one song from a loopback service of its own, the MP3 FIXTURE repeated REPEAT
// times, and waits until it is finished and listed. Prints "start" when the transfer begins and "done"
// when the song is finished and its rows are written; the tag-kill test kills it anywhere in between.
// Usage: DownloadTagKill SCHEMA WORKDIR FIXTURE REPEAT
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

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const std::filesystem::path work(argv[2]);
    plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide((work / "appdata").string()));
    plat::folders::setOverride(CSIDL_MYMUSIC, plat::utf8ToWide((work / "music").string()));
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    CVNetWork::getInstance();
    CVSettingsCache::setDownloadFolder((work / "downloads").string());
    CVSettingsCache::setVoiceQuality("l");

    std::ifstream in(argv[3], std::ios::binary);
    const std::string one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string audio;
    for (int i = std::stoi(argv[4]); i > 0; --i) audio += one;
    testsupport::FileRoutes routes;
    testsupport::FileRoutes::Route route{audio, {}, true};
    route.shape.headers = {"Last-Modified: Wed, 21 Oct 2026 07:28:00 GMT", "Accept-Ranges: bytes"};
    routes.add("/song.mp3", route);
    testsupport::LoopbackServer server(routes.handler());

    CVMusicManager* hub = CVMusicManager::GetInstance();
    hub->init(plat::utf8ToWide((work / "Corvo.db").string()), plat::utf8ToWide(argv[1]));
    CVMusicLibrary* library = hub->getMusicLibrary();
    const rapidjson::Document json = parseJson(
        R"({"songId":"9002","songName":"Song","artistName":"Artist","albumName":"Album","listenFiles":[)"
        R"({"quality":"l","format":"mp3","listenFile":")" +
        server.url("/song.mp3") + R"(","expire":4102444800000}]})");
    library->addRemoteMusics({new CVMusic(json)}, false);

    auto task = std::make_shared<CVMusicDownloader>(library->findRemoteMusic("9002"));
    std::printf("start\n");
    std::fflush(stdout);
    task->run();
    plat::messages::pumpUntil(
        [&] {
            const int status = task->getDownloadStatus();
            return status == CVMusicDownloader::kFinished || status == CVMusicDownloader::kFailed;
        },
        std::chrono::seconds(30));
    CVMusicDownloader::waitForPostDownloadTasks(std::chrono::seconds(30));
    hub->dataBase->waitForBatches(std::chrono::seconds(10));
    std::printf("done %d\n", task->getDownloadStatus());
    std::fflush(stdout);
    server.stop();
    // The hub and the network live until the process ends, as in the program.
    std::_Exit(0);
}
