// The local-music page's biggest read: "nativeData"/"imported" grouped by artist over 10,000 imported
// records of 1,000 artists, from the module's dispatch to the reply text, against the flat list of the
// same records (no "groupKey") in the same run. Grouping must cost little more than listing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "RatioReporter.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "WinUtf.h"
#include "modules/CVMusicNativeJsHandler.h"

namespace {

constexpr int kRecords = 10000;
constexpr int kArtists = 1000;
constexpr int kIterations = 40;

// The module's handler with its reply kept instead of sent to a page.
class KeptReply : public CVMusicNativeJsHandler {
public:
    void replySuccess(const std::string& json) override { reply = json; }
    std::string reply;
};

// The hub over a fresh Corvo.db whose local-audio cache holds the records, in a shuffled artist order and
// with names of both scripts, as an imported collection has them.
struct Library {
    Library() {
        CVMusicManager::GetInstance()->init(plat::utf8ToWide((folder.path() / "Corvo.db").string()),
                                            corvo::testpaths::sourcePathW("res/db_music.json"));
        std::mt19937 random(7);
        std::vector<CVMusic*> records;
        for (int i = 0; i < kRecords; ++i) {
            const int artist = static_cast<int>(random() % kArtists);
            auto* music = new CVMusic();
            music->autoId = i + 1;
            music->songName = "Song " + std::to_string(i);
            music->localPath = "/music/imported/" + std::to_string(i) + ".mp3";
            music->length = 180000 + i;
            // A tenth without an artist: the unnamed group.
            if (artist % 10 != 0)
                music->artistName = (artist % 3 == 0 ? "艺人 " : "Artist ") + std::to_string(artist);
            if (artist % 4 == 0) music->artistId = std::to_string(5000 + artist);
            if (i % 7 == 0) music->artistLogo = "http://img.test/artist/" + std::to_string(artist) + ".png";
            music->albumName = "Album " + std::to_string(i / 12);
            music->albumLogo = "http://img.test/album/" + std::to_string(i / 12) + ".png";
            music->singers = music->artistName;
            records.push_back(music);
        }
        CVMusicManager::sharedMusicLibrary()->addToLocalCache(records);
    }
    ~Library() { CVMusicManager::resetForTests(); }
    testsupport::TempDir folder;
};

std::string imported(const char* groupKey) {
    auto handler = std::make_shared<KeptReply>();
    JsArguments arguments;
    if (groupKey) arguments["groupKey"] = groupKey;
    handler->dispatch("imported", std::move(arguments));
    return std::move(handler->reply);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

void BM_ImportedByArtist(benchmark::State& state) {
    std::string grouped, flat;
    corvo_bench::timeSideBySide(
        state, [&] { grouped = imported("artist"); }, [&] { flat = imported(nullptr); },
        [&]() -> std::string {
            if (count(flat, "\"audioId\":") != kRecords) return "the flat list lost records";
            if (count(grouped, "\"audioId\":") != kRecords) return "the groups lost records";
            const size_t groups = count(grouped, "\"songs\":[");
            if (groups < kArtists * 8 / 10 || groups > kArtists)
                return "unexpected groups: " + std::to_string(groups);
            return "";
        },
        // Runs of about ten milliseconds on a shared machine: a burst of its load in one run is left out.
        corvo_bench::Summary::median);
}
BENCHMARK(BM_ImportedByArtist)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kIterations);

}  // namespace

int main(int argc, char** argv) {
    const Library library;
    return corvo_bench::runBenchmarks(
        argc, argv,
        {{"imported by artist / flat list (10,000 records, 1,000 artists)",
          "BM_ImportedByArtist/iterations:" + std::to_string(kIterations) + "/manual_time",
          "",
          {},
          1.5}});
}
