// The page's gateway call of 300 songs: "gatu"/"send" of getsongs from dispatch to the recorded reply
// script (the request with its batches, the songs entered into the library's remote cache, the result
// written out and made into the script) against CVNetWork::requestGatuJson of the same call whose
// callback only writes the result with jsonToString. Both sides ask the same loopback test gateway
// over TLS in the same run, alternating, and each side's median of twenty is compared; the ratio says
// what the module adds. The gateway library's request dump goes to /dev/null, the table to stderr.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "CVJson.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVNetWork.h"
#include "CVThreadPool.h"
#include "LibraryNetworkHooks.h"
#include "RatioReporter.h"
#include "TempDir.h"
#include "TestGateway.h"
#include "TestGatewayConfig.h"
#include "TestPaths.h"
#include "WinFolders.h"
#include "WinMessages.h"
#include "WinUtf.h"
#include "bridge/ScriptSender.h"
#include "modules/CVMusicGatuJsHandler.h"

namespace {

constexpr int kSongs = 300;
const std::string kGetSongs = "gatu.ruvarira.music.songservice.getsongs";

std::string songJson(int id) {
    const std::string n = std::to_string(id);
    return R"({"songId":")" + n + R"(","songName":"Song )" + n + R"(","albumId":"5)" + n +
           R"(","albumName":"Album","artistId":"3)" + n + R"(","artistName":"Artist )" + n +
           R"(","albumLogo":"https://img.test/album/)" + n +
           R"(.jpg","singers":"Artist","length":"215000","songStatus":"0","listenFiles":[{"listenFile":)"
           R"("https://cdn.test/)" +
           n +
           R"(_l.mp3","format":"mp3","quality":"l","expire":4102444800000}],"purviewRoleVOs":[{"quality":"l",)"
           R"("isExist":"true","operationVOs":[{"purpose":"1","upgradeRole":"0"}]}]})";
}

// The settings in a folder of their own, the main thread, the library on a temp database, the gateway
// answering every batch with the songs it names.
struct Setup {
    Setup() {
        plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide((data.path() / "appdata").string()));
        plat::folders::setOverride(CSIDL_MYMUSIC, plat::utf8ToWide((data.path() / "music").string()));
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        CVNetWork::getInstance();
        config = std::make_unique<testsupport::TestGatewayConfig>(gateway);
        installLibraryNetworkHooks();
        const std::string schema = corvo::testpaths::sourcePath("res/db_music.json");
        CVMusicManager::GetInstance()->init(plat::utf8ToWide((data.path() / "Corvo.db").string()),
                                            plat::utf8ToWide(schema));
        gateway.setResponder(kGetSongs, [](const testsupport::GatewayCall& call) {
            std::string songs;
            const rapidjson::Document model = call.modelJson();
            if (model.IsObject() && model.HasMember("songIds") && model["songIds"].IsArray())
                for (const auto& id : model["songIds"].GetArray())
                    if (id.IsString())
                        songs += (songs.empty() ? "" : ",") + songJson(std::stoi(id.GetString()));
            return R"({"songs":[)" + songs + "]}";
        });
        param = R"({"songIds":[)";
        for (int i = 1; i <= kSongs; ++i) param += (i > 1 ? ",\"" : "\"") + std::to_string(100000 + i) + "\"";
        param += "]}";
        setScriptSender([this](CefRefPtr<CefBrowser>, const std::string& script) { reply = script; });
    }
    testsupport::TempDir data;
    testsupport::TestGateway gateway;
    std::unique_ptr<testsupport::TestGatewayConfig> config;
    std::string param;
    std::string reply;      // the module's reply script
    std::string reference;  // the reference callback's text
};

Setup& setup() {
    static Setup* s = new Setup();
    return *s;
}

bool waitFor(const std::string& text) {
    return plat::messages::pumpUntil([&] { return !text.empty(); }, std::chrono::seconds(60));
}

void moduleCall() {
    setup().reply.clear();
    auto handler = std::make_shared<CVMusicGatuJsHandler>();
    handler->dispatch("send", {{"api", kGetSongs}, {"param", setup().param}});
    handler.reset();  // the handler keeps itself alive until its answer
    waitFor(setup().reply);
}

class Writer : public CVGatuCallBack {
public:
    void onGatuSuccess(int32_t, CVGatuCell*, const rapidjson::Value* data) override {
        setup().reference = jsonToString(*data);
    }
    void onGatuFailure(int32_t, CVGatuCell*, std::string, std::string) override {
        setup().reference = "failed";
    }
};

void referenceCall() {
    static Writer writer;
    setup().reference.clear();
    const rapidjson::Document data = parseJson(setup().param);
    rapidjson::Document header;
    CVNetWork::getInstance()->requestGatuJson(kGetSongs, header, data, &writer, std::string());
    waitFor(setup().reference);
}

size_t songsIn(const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("\"songId\""); at != std::string::npos; at = text.find("\"songId\"", at + 1))
        ++n;
    return n;
}

// The batches may arrive in any order, so the two sides are compared by their songs and their length.
std::string check() {
    if (songsIn(setup().reference) != kSongs) return "the reference call failed";
    if (songsIn(setup().reply) != kSongs ||
        setup().reply.find("_handleSuccessMessageFromNative") == std::string::npos ||
        setup().reply.size() < setup().reference.size())
        return "the module replied something else";
    if (CVMusicManager::GetInstance()->getMusicLibrary()->getRemoteMusicCount() < kSongs)
        return "the songs did not enter the library";
    return std::string();
}

void BM_GatuModuleGetSongs(benchmark::State& state) {
    // Medians: a call that meets a burst of the machine's other work (the loopback server, the gateway
    // library's workers and the main thread share two cores) moves neither side's figure.
    corvo_bench::timeSideBySide(state, &moduleCall, &referenceCall, &check, corvo_bench::Summary::median);
}
BENCHMARK(BM_GatuModuleGetSongs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::fflush(stdout);
    int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
    setup();
    corvo_bench::RatioReporter reporter(
        {{"gatu/send of 300 songs against requestGatuJson", "BM_GatuModuleGetSongs/iterations:20/manual_time",
          "", corvo_bench::Clock::real, 1.3}},
        stderr);
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    for (const std::string& problem : setup().gateway.problems())
        std::fprintf(stderr, "gateway: %s\n", problem.c_str());
    setup().gateway.stop();
    benchmark::Shutdown();
    return reporter.allGoalsMet() ? 0 : 1;
}
