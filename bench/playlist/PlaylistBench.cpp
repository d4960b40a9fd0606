// The play list on a real Corvo.db: (a) 10,000 cached songs inserted into an empty list with the save
// that follows, (b) the stored list of 10,000 songs loaded back with every record cached and fresh until
// its current song is set up. Each against the same 10,000 player tasks made into a plain vector plus the
// same rows written (and for (b) read first) by raw SQLite with one prepared statement in one
// transaction, on a file of the same schema and settings (WAL, synchronous NORMAL, a connection per
// save). The two sides take turns run by run, each run starting from a file whose log is empty, and
// their medians are compared. For information also against a vector copy of the record pointers plus
// the same row bytes written (and read) as a flat file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CVDataBase.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVSettingsCache.h"
#include "RatioReporter.h"
#include "TestPaths.h"
#include "WinFolders.h"
#include "WinUtf.h"
#include "audio/AudioPlayer.h"
#include "playlist/CVMusicPlaylistManager.h"
#include "playlist/CVPlayListQueen.h"
#include "task/CVMusicPlayer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSongs = 10000;
constexpr int kIterations = 5;  // the flat file's runs: a median of kRepeats means of kIterations
constexpr int kRepeats = 5;
constexpr int kTurns = 21;  // runs of each side of a goal row, taking turns; their medians are compared
constexpr int kStoredIndex = 4321;
const std::string kListId = "main";

// An engine that accepts everything and reports nothing: the binding's own work stays in the timing.
class SilentEngine : public IRBMediaPlayer {
public:
    int init(const char*) override { return 0; }
    void setObserver(IRBMediaPlayerObserver*) override {}
    int setCacheFile(const char*) override { return 0; }
    int setDataSourceAsync(const char*, int) override { return 0; }
    int start() override { return 0; }
    int pause(int) override { return 0; }
    int resume(int) override { return 0; }
    int stop(int) override {
        ++stops;
        return 0;
    }
    int64_t seekTo(int64_t ms, int) override { return ms; }
    int64_t getCurrentPosition() override { return 0; }
    int getDuration() override { return 0; }
    int setVolume(int, int) override { return 0; }
    int createEffect(const RBEffectUuid&) override { return 0; }
    int setEffectParameter(const RBEffectUuid&, const void*, int, const void*, int) override { return 0; }
    int enableEffect(const RBEffectUuid&) override { return 0; }
    int resetEffect(const RBEffectUuid&) override { return 0; }
    int stops = 0;
};

class BenchFolder {
public:
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvo-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~BenchFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path db() const { return path_ / "Corvo.db"; }

private:
    std::filesystem::path path_;
};

const std::wstring& schemaPath() {
    static const std::wstring path = corvo::testpaths::sourcePathW("res/db_music.json");
    return path;
}

std::string songId(int i) { return std::to_string(1770000000 + i); }

// The hub over a fresh file, its library holding 10,000 fresh, playable service songs.
struct World {
    BenchFolder folder;
    SilentEngine engine;
    std::unique_ptr<AudioPlayer> player;
    std::vector<CVMusic*> records;

    World() {
        plat::folders::setOverride(CSIDL_APPDATA, folder.path().wstring());
        CVSettingsCache::setVoiceQuality("h");
        CVMusicManager::GetInstance()->init(plat::utf8ToWide(folder.db().string()), schemaPath());
        CVMusicLibrary* library = CVMusicManager::sharedMusicLibrary();
        std::vector<CVMusic*> made;
        for (int i = 0; i < kSongs; ++i) {
            auto* music = new CVMusic(songId(i));
            music->songName = "Song title number " + std::to_string(i);
            music->length = 180000 + i;
            for (const char* quality : {"h", "l"}) {
                CVListenFile file;
                file.listenFile = "https://cdn.example.test/" + music->songId + "-" + quality + ".mp3";
                file.quality = quality;
                file.expire = 4102444800000;  // 2100
                music->listenFiles.push_back(file);
            }
            music->setQualities({"h", "l"});
            made.push_back(music);
        }
        library->addRemoteMusics(made, false);
        for (int i = 0; i < kSongs; ++i) records.push_back(library->findRemoteMusic(songId(i)));
        player = std::make_unique<AudioPlayer>(&engine);
    }
    ~World() {
        player.reset();
        CVMusicManager::resetForTests();
        plat::folders::reset();
    }
};

World& world() {
    static World* const made = new World();  // freed by main after the runs
    return *made;
}

sqlite3* openRaw(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    return db;
}

// Every run starts from a file whose log is empty, whatever the runs before wrote.
void checkpoint(const std::filesystem::path& file) {
    sqlite3* db = openRaw(file);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// A file of the program's own schema, empty, for the raw side.
void makeRawFile(const std::filesystem::path& file) {
    CVDataBase created(schemaPath(), plat::utf8ToWide(file.string()));
}

void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void rawSetValue(sqlite3* db, const std::string& key, const std::string& value) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO no_table (key, value) VALUES (?, ?);", -1, &statement,
                       nullptr);
    bindText(statement, 1, key);
    bindText(statement, 2, value);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
}

// The rows of the list in one transaction: the old ones deleted, one prepared insert reused.
void rawWrite(sqlite3* db, const std::vector<CVMusic*>& songs, int index) {
    sqlite3_exec(db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
    sqlite3_stmt *erase = nullptr, *insert = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM list_items WHERE list_id = ? AND list_type = '1';", -1, &erase,
                       nullptr);
    bindText(erase, 1, kListId);
    sqlite3_step(erase);
    sqlite3_finalize(erase);
    sqlite3_prepare_v2(
        db, "INSERT INTO list_items (item_id, item_type, list_id, list_type) VALUES (?, '1', ?, '1');", -1,
        &insert, nullptr);
    for (const CVMusic* music : songs) {
        bindText(insert, 1, music->songId);
        bindText(insert, 2, kListId);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    rawSetValue(db, kListId, std::to_string(index));
    rawSetValue(db, std::string(kListId) + "_mode", "0");
    sqlite3_exec(db, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr);
}

std::vector<std::string> rawRead(sqlite3* db) {
    std::vector<std::string> ids;
    ids.reserve(kSongs);
    sqlite3_exec(db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT item_id, item_type FROM list_items WHERE list_id = ? AND list_type = '1';",
                       -1, &select, nullptr);
    bindText(select, 1, kListId);
    while (sqlite3_step(select) == SQLITE_ROW)
        ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    sqlite3_finalize(select);
    sqlite3_exec(db, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr);
    return ids;
}

std::vector<std::shared_ptr<CVMusicPlayer>> makeTasks(const std::vector<CVMusic*>& songs,
                                                      AudioPlayer* player) {
    std::vector<std::shared_ptr<CVMusicPlayer>> tasks;
    tasks.reserve(songs.size());
    for (CVMusic* music : songs) tasks.push_back(std::make_shared<CVMusicPlayer>(music, player));
    return tasks;
}

// The row bytes a flat file would hold: one line per song.
std::string rowBytes(const std::vector<CVMusic*>& songs) {
    std::string bytes;
    bytes.reserve(songs.size() * 24);
    for (const CVMusic* music : songs) bytes += music->songId + "\t1\tmain\t1\n";
    return bytes;
}

void writeFlat(const std::filesystem::path& file, const std::string& bytes) {
    const std::string temp = file.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return;
    }
    ::fsync(fd);
    ::close(fd);
    std::rename(temp.c_str(), file.c_str());
}

std::string readFlat(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

std::string countRows(const std::filesystem::path& file) {
    sqlite3* db = openRaw(file);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM list_items WHERE list_id = 'main' AND list_type = '1';", -1,
                       &count, nullptr);
    std::string rows = sqlite3_step(count) == SQLITE_ROW ? std::to_string(sqlite3_column_int(count, 0)) : "";
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}

// The rows each side left in its file: the whole list, or what went wrong.
std::string storedList(const std::filesystem::path& file, const char* side) {
    const std::string rows = countRows(file);
    return rows == std::to_string(kSongs) ? "" : std::string(side) + " stored " + rows + " rows, not 10000";
}

// (a) ours, insertMusics into an empty list with its save, against the same tasks made into a vector and
// the same rows written by raw SQLite. Both sides start from an empty list whose file has an empty log.
void BM_Insert(benchmark::State& state) {
    World& w = world();
    std::unique_ptr<CVMusicPlaylistManager> manager;
    CVPlayListQueen* list = nullptr;
    const corvo_bench::PreparedSide ours{[&] {
                                             manager =
                                                 std::make_unique<CVMusicPlaylistManager>(w.player.get());
                                             list = manager->getList(CVMusicPlaylistManager::kMainList);
                                             list->removeAllTasks();  // stores the empty list
                                             checkpoint(w.folder.db());
                                         },
                                         [&] { list->insertMusics(w.records, CVTaskQueen::kAppend); },
                                         [&]() -> std::string {
                                             const bool listed = list->getTaskCount() == kSongs;
                                             manager.reset();
                                             if (!listed) return "not every song inserted";
                                             return storedList(w.folder.db(), "the list");
                                         }};
    BenchFolder folder;
    makeRawFile(folder.db());
    std::vector<std::shared_ptr<CVMusicPlayer>> tasks;
    const corvo_bench::PreparedSide raw{[&] {
                                            // The list starts empty, as ours does.
                                            sqlite3* db = openRaw(folder.db());
                                            sqlite3_exec(db, "DELETE FROM list_items;", nullptr, nullptr,
                                                         nullptr);
                                            sqlite3_close(db);
                                            checkpoint(folder.db());
                                        },
                                        [&] {
                                            tasks = makeTasks(w.records, w.player.get());
                                            sqlite3* db = openRaw(folder.db());
                                            rawWrite(db, w.records, -1);
                                            sqlite3_close(db);
                                        },
                                        [&]() -> std::string {
                                            const bool made = tasks.size() == static_cast<size_t>(kSongs);
                                            tasks.clear();
                                            if (!made) return "tasks not made";
                                            return storedList(folder.db(), "raw SQLite");
                                        }};
    corvo_bench::timeSidesInTurn(state, ours, raw);
}

// (a) for information: a copy of the record pointers and the row bytes as a flat file.
void BM_FlatInsert(benchmark::State& state) {
    World& w = world();
    BenchFolder folder;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::vector<CVMusic*> copy = w.records;
        writeFlat(folder.path() / "list.txt", rowBytes(copy));
        state.SetIterationTime(seconds(start));
        benchmark::DoNotOptimize(copy.data());
    }
}

// (b) ours, a new manager's list loading the stored 10,000 songs and setting up the current one, against
// the rows read, the tasks made and the rows written again by raw SQLite. Each run starts from a file
// whose log is empty.
void BM_Load(benchmark::State& state) {
    World& w = world();
    {
        CVMusicPlaylistManager manager(w.player.get());
        manager.getList(CVMusicPlaylistManager::kMainList)
            ->setMusicsAndPlay(w.records, kStoredIndex, false, -1);
    }
    std::unique_ptr<CVMusicPlaylistManager> manager;
    CVPlayListQueen* list = nullptr;
    int stops = 0;
    const corvo_bench::PreparedSide ours{
        [&] {
            checkpoint(w.folder.db());
            manager = std::make_unique<CVMusicPlaylistManager>(w.player.get());
            list = manager->getList(CVMusicPlaylistManager::kMainList);
            // As at a start, the engine holds no song yet: setting the current one up reaches it.
            w.player->stop();
            stops = w.engine.stops;
        },
        [&] { list->loadFromLocal(); },
        [&]() -> std::string {
            const bool loaded = list->getTaskCount() == kSongs && list->getCurrentIndex() == kStoredIndex &&
                                w.engine.stops != stops;
            // The library stores the records it answered with on its own worker: not part of the load.
            CVMusicManager::GetInstance()->dataBase->waitForBatches(std::chrono::minutes(1));
            manager.reset();
            if (!loaded) return "the stored list was not loaded and set up";
            return storedList(w.folder.db(), "the list");
        }};
    BenchFolder folder;
    makeRawFile(folder.db());
    {
        sqlite3* db = openRaw(folder.db());
        rawWrite(db, w.records, kStoredIndex);
        sqlite3_close(db);
    }
    std::vector<std::string> ids;
    std::vector<std::shared_ptr<CVMusicPlayer>> tasks;
    const corvo_bench::PreparedSide raw{[&] { checkpoint(folder.db()); },
                                        [&] {
                                            sqlite3* db = openRaw(folder.db());
                                            ids = rawRead(db);
                                            tasks = makeTasks(w.records, w.player.get());
                                            rawWrite(db, w.records, kStoredIndex);
                                            sqlite3_close(db);
                                        },
                                        [&]() -> std::string {
                                            const bool read = ids.size() == static_cast<size_t>(kSongs) &&
                                                              tasks.size() == static_cast<size_t>(kSongs);
                                            ids.clear();
                                            tasks.clear();
                                            if (!read) return "rows not read";
                                            return storedList(folder.db(), "raw SQLite");
                                        }};
    corvo_bench::timeSidesInTurn(state, ours, raw);
}

// (b) for information: the flat file read, the pointers copied, the file written again.
void BM_FlatLoad(benchmark::State& state) {
    World& w = world();
    BenchFolder folder;
    writeFlat(folder.path() / "list.txt", rowBytes(w.records));
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string bytes = readFlat(folder.path() / "list.txt");
        std::vector<CVMusic*> copy = w.records;
        writeFlat(folder.path() / "list.txt", bytes);
        state.SetIterationTime(seconds(start));
        benchmark::DoNotOptimize(copy.data());
    }
}

#define CORVO_PLAYLIST_BENCH(name)      \
    BENCHMARK(name)                     \
        ->Unit(benchmark::kMillisecond) \
        ->UseManualTime()               \
        ->Iterations(kIterations)       \
        ->Repetitions(kRepeats)         \
        ->ReportAggregatesOnly(true)
BENCHMARK(BM_Insert)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kTurns);
CORVO_PLAYLIST_BENCH(BM_FlatInsert);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kTurns);
CORVO_PLAYLIST_BENCH(BM_FlatLoad);

}  // namespace

int main(int argc, char** argv) {
    // The heap keeps what it was given: no trim back to the system and no separate mapping for a large
    // block. Otherwise whichever side's clean-up happened to return the freed tasks' pages would start
    // its next run on a cold heap, paying a page fault per 4 KiB of new tasks, while the other side
    // reused warm memory; which side that is depends only on the allocator's thresholds.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // The information rows' benchmarks take turns in a random order, so a machine that gets busier or
    // quieter during the run does not favour the one measured first.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    auto flat = [](const char* benchmark) {
        return std::string(benchmark) + "/iterations:" + std::to_string(kIterations) +
               "/repeats:" + std::to_string(kRepeats) + "/manual_time";
    };
    const std::string turns = "/iterations:" + std::to_string(kTurns) + "/manual_time";
    using corvo_bench::Clock;
    // The goal rows compare the two sides' medians; the information rows our mean with the flat file's
    // median of repeats.
    corvo_bench::RatioReporter reporter({
        {"insert 10,000 songs with the save", "BM_Insert" + turns, "", Clock::real, 2.0},
        {"load 10,000 stored songs", "BM_Load" + turns, "", Clock::real, 2.0},
        {"insert, against pointers and a flat file (information)", "BM_Insert" + turns, flat("BM_FlatInsert"),
         Clock::real, 0},
        {"load, against pointers and a flat file (information)", "BM_Load" + turns, flat("BM_FlatLoad"),
         Clock::real, 0},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    delete &world();
    return 0;
}
