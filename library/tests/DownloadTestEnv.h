// Fixture of the download suites: the library's temp folders and hub, the test gateway for record
// refreshes ("getsongs" answered from a table of songs the test fills), a loopback service for the
// audio, the download settings in the temp folder, and records whose listen files point at it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CVDownloadCell.h"
#include "CVJson.h"
#include "CVMusic.h"
#include "CVMusicDownloadDelegate.h"
#include "CVMusicDownloadManager.h"
#include "CVMusicDownloader.h"
#include "CVMusicLibrary.h"
#include "CVMusicOperationHandler.h"
#include "CVNetWork.h"
#include "CVSettingsCache.h"
#include "CVThreadPool.h"
#include "CefRuntimeHooks.h"
#include "FileRoutes.h"
#include "LibraryTestEnv.h"
#include "LoopbackServer.h"
#include "MediaFixtures.h"
#include "TestGateway.h"
#include "TestGatewayConfig.h"
#include "TimeMillis.h"
#include "WinMessages.h"

using namespace std::chrono_literals;

// Every answer a handler got, in order.
class RecordingHandler : public CVMusicOperationHandler {
public:
    struct Call {
        bool error;
        intptr_t context;
        int operation;
        int type;  // -1 for onResult
        bool operator==(const Call&) const = default;
    };
    void onResult(intptr_t context, int operation, std::map<std::string, int>*) override {
        calls.push_back({false, context, operation, -1});
    }
    void onError(intptr_t context, int operation, int type) override {
        calls.push_back({true, context, operation, type});
    }
    std::vector<Call> calls;
};

inline void PrintTo(const RecordingHandler::Call& c, std::ostream* os) {
    *os << (c.error ? "onError(" : "onResult(") << c.context << ", " << c.operation << ", " << c.type << ")";
}

class RecordingDownloadDelegate : public CVMusicDownloadDelegate {
public:
    void onDownloadingListChanged() override { ++listChanges; }
    void onDownloadStatusChanged(CVMusicDownloader* task) override {
        statuses.emplace_back(task->getMusic() ? task->getMusic()->songId : "", task->getDownloadStatus());
    }
    int listChanges = 0;
    std::vector<std::pair<std::string, int>> statuses;
};

class DownloadTest : public LibraryTest {
protected:
    static constexpr int64_t kFarFuture = 4102444800000;  // 2100

    void SetUp() override {
        LibraryTest::SetUp();
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        plat::cef::resetForTests();
        CVNetWork::getInstance();
        config = std::make_unique<testsupport::TestGatewayConfig>(gateway);
        gateway.setResponder("gatu.ruvarira.music.songservice.getsongs",
                             [this](const testsupport::GatewayCall& call) { return songsFor(call); });
        server.setHandler([this](const testsupport::RecordedRequest& request) { return answer(request); });
        CVSettingsCache::setDownloadFolder((temp / "downloads").string());
        CVSettingsCache::setDownloadNameType(0);
        CVSettingsCache::setVoiceQuality("l");
        hub = initHub();
        library = hub->getMusicLibrary();
        downloads = hub->getDownloadManager();
    }

    void TearDown() override {
        EXPECT_TRUE(gateway.problems().empty()) << gateway.problems().front();
        CVNetWork::getInstance()->awaitQueuedCellsForTests(15s);
        server.stop();
        gateway.stop();
        CVNetWork::resetForTests();
        plat::cef::resetForTests();
        settle();
        // Song files are written in the background: into this test's folder, before it goes.
        EXPECT_TRUE(CVDownloadCell::waitForDiskWrites(20s));
        EXPECT_TRUE(CVMusicDownloader::waitForPostDownloadTasks(20s));
        config.reset();
        timemillis::resetForTests();
        CVSettingsCache::resetForTests();
        LibraryTest::TearDown();
    }

    // A service song object whose "l" listen file is served at /<id>.<format> by the loopback service.
    std::string songJson(const std::string& id, const std::string& format = "mp3",
                         int64_t expire = kFarFuture, int upgradeRole = 0) {
        std::string json = R"({"songId":")" + id + R"(","songName":"Song )" + id +
                           R"(","singers":"Singer","artistName":"Artist )" + id + R"(","albumName":"Album )" +
                           id + R"(","songStatus":"1","listenFiles":[{"quality":"l","format":")" + format +
                           R"(","listenFile":")" + server.url("/" + id + "." + format) + R"(","expire":)" +
                           std::to_string(expire) + "}]";
        if (upgradeRole != 0)
            json += R"(,"purviewRoleVOs":[{"quality":"l","isExist":"true","operationVOs":[{"purpose":"2",)"
                    R"("upgradeRole":")" +
                    std::to_string(upgradeRole) + R"("}]}])";
        return json + "}";
    }
    // The library's record of the song, made from songJson and cached (not stored).
    CVMusic* cacheSong(const std::string& id, const std::string& format = "mp3", int64_t expire = kFarFuture,
                       int upgradeRole = 0) {
        const rapidjson::Document json = parseJson(songJson(id, format, expire, upgradeRole));
        library->addRemoteMusics({new CVMusic(json)}, false);
        return library->findRemoteMusic(id);
    }
    // What the gateway answers for the id on a refresh; no entry: the song is unknown.
    void serviceKnows(const std::string& id, const std::string& json) {
        std::lock_guard guard(serviceMutex);
        service[id] = json;
    }
    std::string songsFor(const testsupport::GatewayCall& call) {
        std::lock_guard guard(serviceMutex);
        std::string songs;
        const rapidjson::Document model = call.modelJson();
        if (model.IsObject() && model.HasMember("songIds") && model["songIds"].IsArray())
            for (const auto& id : model["songIds"].GetArray())
                if (id.IsString() && service.count(id.GetString()))
                    songs += (songs.empty() ? "" : ",") + service[id.GetString()];
        return R"({"songs":[)" + songs + "]}";
    }
    // Serves the fixture's bytes for the song, honouring ranges, with the validators a resume needs.
    std::string serveAudio(const std::string& id, const std::string& fixture = "notag.mp3") {
        const std::string bytes = media::bytesOf(media::fixture(fixture));
        testsupport::FileRoutes::Route route{bytes, {}, true};
        route.shape.headers = {"Last-Modified: Wed, 21 Oct 2026 07:28:00 GMT", "Accept-Ranges: bytes"};
        routes.add("/" + id + ".mp3", route);
        return bytes;
    }

    struct Stall {
        size_t after;
        std::shared_ptr<testsupport::Gate> gate;
        std::shared_ptr<testsupport::Gate> reached;
    };
    // The next request of the path gets `after` body bytes, then nothing until the gate opens or the
    // client leaves; `reached` opens once those bytes are out.
    Stall stallNext(const std::string& path, size_t after) {
        Stall stall{after, server.makeGate(), std::make_shared<testsupport::Gate>()};
        std::lock_guard guard(serviceMutex);
        stalls[path] = stall;
        return stall;
    }
    testsupport::ScriptedReply answer(const testsupport::RecordedRequest& request) {
        testsupport::ScriptedReply reply = routes.answer(request);
        std::lock_guard guard(serviceMutex);
        const auto it = stalls.find(request.path);
        if (it != stalls.end()) {
            reply.stallAfter = it->second.after;
            reply.stallGate = it->second.gate;
            reply.stallReached = it->second.reached;
            stalls.erase(it);
        }
        return reply;
    }

    static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        return plat::messages::pumpUntil(done, limit);
    }
    static bool finished(const std::shared_ptr<CVMusicDownloader>& task) {
        const int status = task->getDownloadStatus();
        return status == CVMusicDownloader::kFinished || status == CVMusicDownloader::kFailed;
    }
    std::filesystem::path downloadFolder() const { return temp / "downloads"; }
    std::vector<std::string> downloadFolderNames() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(downloadFolder(), error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The audio_info rows' local_file and song_id, once the database has written what was queued.
    Table audioRows() {
        drain();
        return rawQuery(dbFile(), "select song_id, local_file from audio_info order by auto_id");
    }
    Table downloadRows() {
        drain();
        return rawQuery(
            dbFile(),
            "select item_id, item_type, list_id from list_items where list_type = '2' order by rowid");
    }

    // Before the services whose threads read them.
    std::mutex serviceMutex;
    std::map<std::string, std::string> service;  // guarded by serviceMutex
    std::map<std::string, Stall> stalls;         // guarded by serviceMutex
    testsupport::TestGateway gateway;
    std::unique_ptr<testsupport::TestGatewayConfig> config;
    testsupport::FileRoutes routes;
    testsupport::LoopbackServer server;
    CVMusicManager* hub = nullptr;
    CVMusicLibrary* library = nullptr;
    CVMusicDownloadManager* downloads = nullptr;
};
