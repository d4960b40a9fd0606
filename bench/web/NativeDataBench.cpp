// The local-music page's biggest read: "nativeData"/"imported" grouped by artist over 1,000, 10,000 and
// 100,000 imported records (a tenth as many artists), from the module's dispatch to the reply text,
// against the flat list of the same records (no "groupKey") in the same run. Grouping must cost little
// more than listing at every size.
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

// The module's handler with its reply kept instead of sent to a page.
class KeptReply : public CVMusicNativeJsHandler {
public:
    void replySuccess(const std::string& json) override { reply = json; }
    std::string reply;
};

// The hub over a fresh Corvo.db whose local-audio cache holds the records, in a shuffled artist order and
// with names of both scripts, as an imported collection has them.
struct Library {
    Library(int records, int artists) {
        CVMusicManager::GetInstance()->init(plat::utf8ToWide((folder.path() / "Corvo.db").string()),
                                            corvo::testpaths::sourcePathW("res/db_music.json"));
        std::mt19937 random(7);
        std::vector<CVMusic*> list;
        for (int i = 0; i < records; ++i) {
            const int artist = static_cast<int>(random() % artists);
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
            list.push_back(music);
        }
        CVMusicManager::sharedMusicLibrary()->addToLocalCache(list);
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

// state.range(0) records of state.range(1) artists.
void BM_ImportedByArtist(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const int artists = static_cast<int>(state.range(1));
    const Library library(records, artists);
    std::string grouped, flat;
    corvo_bench::timeSideBySide(
        state, [&] { grouped = imported("artist"); }, [&] { flat = imported(nullptr); },
        [&]() -> std::string {
            if (count(flat, "\"audioId\":") != static_cast<size_t>(records))
                return "the flat list lost records";
            if (count(grouped, "\"audioId\":") != static_cast<size_t>(records))
                return "the groups lost records";
            const size_t groups = count(grouped, "\"songs\":[");
            if (groups < static_cast<size_t>(std::min(artists, records)) / 2 ||
                groups > static_cast<size_t>(artists))
                return "unexpected groups: " + std::to_string(groups);
            return "";
        },
        // Runs of a few to a hundred milliseconds on a shared machine: a burst of its load in one run is
        // left out.
        corvo_bench::Summary::median);
}

// Collections of ten songs an artist on average; each size runs about as long as the others (fewer runs
// of the larger collections).
struct Size {
    int records;
    int artists;
    int iterations;
};
constexpr Size kSizes[] = {{1000, 100, 200}, {10000, 1000, 40}, {100000, 10000, 10}};

}  // namespace

int main(int argc, char** argv) {
    std::vector<corvo_bench::RatioPair> pairs;
    for (const Size& size : kSizes) {
        benchmark::RegisterBenchmark("BM_ImportedByArtist", BM_ImportedByArtist)
            ->Args({size.records, size.artists})
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(size.iterations);
        pairs.push_back({"imported by artist / flat list (" + std::to_string(size.records) + " records, " +
                             std::to_string(size.artists) + " artists)",
                         "BM_ImportedByArtist/" + std::to_string(size.records) + "/" +
                             std::to_string(size.artists) + "/iterations:" + std::to_string(size.iterations) +
                             "/manual_time",
                         "",
                         {},
                         1.5});
    }
    return corvo_bench::runBenchmarks(argc, argv, pairs);
}
