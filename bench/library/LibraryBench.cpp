// 10,000 songs stored through the library (remote records with save, new local records) and loaded
// back, each against raw SQLite prepared statements doing the same rows in one transaction, every side
// in a fresh file with the same pragmas, the writes of both on a thread of the same priority; and the
// start-up load of a filled file. Prints the ratios and the start-up time at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "CVDataBase.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "LoweredThread.h"
#include "RatioReporter.h"
#include "TestPaths.h"
#include "TextUtils.h"
#include "WinThreads.h"
#include "WinUtf.h"

namespace {

constexpr int kSongs = 10000;
constexpr int kStartupLocal = 1000;
constexpr int kIterations = 10;
// Runs of each side in the store comparisons.
constexpr int kStoreRuns = 31;
// What the comparisons of storing records report. This host runs a store in about 25 ms or about 45 ms
// by turns, each speed for seconds at a time. When about half the runs are fast, each side's median on
// its own lands on the fast or the slow ones by chance: one side's on each read 1.13 where the runs made
// back to back gave 0.95 (and new local records read 0.77 to 1.22 from one whole run to the next). The
// iteration with the median ratio of its own two runs is reported instead.
constexpr corvo_bench::Summary kStoreSummary = corvo_bench::Summary::medianPair;

const std::wstring& schemaPath() {
    static const std::wstring path = corvo::testpaths::sourcePathW("res/db_music.json");
    return path;
}

// A fresh folder for one file, removed afterwards.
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
    std::filesystem::path db() const { return path_ / "Corvo.db"; }
    std::wstring wideDb() const { return plat::utf8ToWide(db().string()); }

private:
    std::filesystem::path path_;
};

// The songs every side stores: service-like texts of realistic lengths.
const std::vector<CVMusic>& songs() {
    static const std::vector<CVMusic> all = [] {
        std::vector<CVMusic> list;
        list.reserve(kSongs);
        for (int i = 0; i < kSongs; ++i) {
            CVMusic music(std::to_string(1770000000 + i));
            music.songName = "Song title number " + std::to_string(i);
            music.singers = "Singer " + std::to_string(i % 300);
            music.artistId = std::to_string(9000 + i % 300);
            music.artistName = music.singers;
            music.artistLogo = "https://img.example.test/artist/" + music.artistId + ".jpg";
            music.albumId = std::to_string(50000 + i / 12);
            music.albumName = "Album " + music.albumId;
            music.albumLogo = "https://img.example.test/album/" + music.albumId + ".jpg";
            music.albumLogoS = music.albumLogo + "@1e_1c_0i_1o_100Q_120w";
            music.length = 180000 + i;
            music.setQualities({"s", "h", "l"});
            list.push_back(std::move(music));
        }
        return list;
    }();
    return all;
}

std::vector<CVMusic*> heapCopies(bool local) {
    std::vector<CVMusic*> copies;
    copies.reserve(kSongs);
    for (int i = 0; i < kSongs; ++i) {
        auto* music = new CVMusic(songs()[i]);
        if (local) music->localPath = "/home/user/Music/CorvoMusic/" + music->songName + ".mp3";
        copies.push_back(music);
    }
    return copies;
}

// The connection the raw side works on: the same pragmas the library's connections get.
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

// The tables as the program creates them (and the file in WAL mode), untimed for both sides.
void createFile(const BenchFolder& folder) { CVDataBase(schemaPath(), folder.wideDb()); }

int64_t countRows(const std::filesystem::path& file, const char* table) {
    sqlite3* db = openRaw(file);
    sqlite3_stmt* statement = nullptr;
    int64_t count = -1;
    if (sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// The song_info or audio_info columns of a record, bound in the order of the statements below.
void bindSong(sqlite3_stmt* s, const CVMusic& m, const std::string& qualitysOrFile,
              const std::string& length) {
    bindText(s, 1, m.albumId);
    bindText(s, 2, m.albumLogo);
    bindText(s, 3, m.albumLogoS);
    bindText(s, 4, m.albumName);
    bindText(s, 5, m.artistLogo);
    bindText(s, 6, m.artistId);
    bindText(s, 7, m.artistName);
    bindText(s, 8, length);
    bindText(s, 9, qualitysOrFile);
    bindText(s, 10, m.singers);
    bindText(s, 11, m.songId);
    bindText(s, 12, m.songName);
}

void stepAndReset(sqlite3_stmt* statement) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

// A hub on a fresh file whose database worker runs already. The queue starts its worker thread with
// the first batch it is given, once in the program's life; started here, untimed as the reference's
// writer is, so that a run times the store and not the birth of a thread (which a busy machine makes
// wait for a core longer than a thread that runs already).
void initHub(const std::wstring& file) {
    CVMusicManager* hub = CVMusicManager::GetInstance();
    hub->init(file, schemaPath());
    hub->dataBase->waitForBatches(std::chrono::minutes(1));
}

// One side of a store comparison: prepare makes a fresh file and the records, run stores them (the
// timed part), check says what is wrong with what was stored ("" when nothing) and frees it all.
using StoreSide = corvo_bench::PreparedSide;

// --- storing remote records ---

void BM_StoreSongs(benchmark::State& state) {
    CVMusicManager* hub = CVMusicManager::GetInstance();
    std::unique_ptr<BenchFolder> folder;
    std::vector<CVMusic*> records;
    const StoreSide library{[&] {
                                folder = std::make_unique<BenchFolder>();
                                initHub(folder->wideDb());
                                records = heapCopies(false);
                            },
                            [&] {
                                hub->getMusicLibrary()->addRemoteMusics(records, true);
                                hub->dataBase->waitForBatches(std::chrono::minutes(2));
                            },
                            [&]() -> std::string {
                                const bool stored = countRows(folder->db(), "song_info") == kSongs;
                                CVMusicManager::resetForTests();  // frees the records the library took
                                records.clear();
                                folder.reset();
                                return stored ? "" : "song_info rows missing after the library's store";
                            }};
    const std::function<void()> rawWrites = [&] {
        sqlite3* db = openRaw(folder->db());
        sqlite3_exec(db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v3(
            db,
            "INSERT INTO song_info (album_id, album_logo, album_logoS, album_name, artistLogo, artist_id, "
            "artist_name, length, qualitys, singers, song_id, song_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?);",
            -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
        for (const CVMusic& music : songs()) {
            const std::string qualitys = joinStrings(music.getQualities(), ',');
            const std::string length = std::to_string(music.length);
            bindSong(insert, music, qualitys, length);
            stepAndReset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    };
    std::unique_ptr<LoweredThread> writer;
    const StoreSide raw{[&] {
                            folder = std::make_unique<BenchFolder>();
                            createFile(*folder);
                            writer = std::make_unique<LoweredThread>();
                        },
                        [&] { writer->run(rawWrites); },
                        [&]() -> std::string {
                            writer.reset();
                            const bool stored = countRows(folder->db(), "song_info") == kSongs;
                            folder.reset();
                            return stored ? "" : "song_info rows missing after the raw store";
                        }};
    corvo_bench::timeSidesInTurn(state, library, raw, kStoreSummary);
    state.SetItemsProcessed(state.iterations() * kSongs);
}

// --- storing new local records ---

void BM_StoreLocal(benchmark::State& state) {
    CVMusicManager* hub = CVMusicManager::GetInstance();
    std::unique_ptr<BenchFolder> folder;
    std::vector<CVMusic*> records;
    const StoreSide library{[&] {
                                folder = std::make_unique<BenchFolder>();
                                initHub(folder->wideDb());
                                records = heapCopies(true);
                            },
                            [&] {
                                hub->getMusicLibrary()->addLocalMusics(records);
                                hub->dataBase->waitForBatches(std::chrono::minutes(2));
                            },
                            [&]() -> std::string {
                                const bool stored = countRows(folder->db(), "audio_info") == kSongs &&
                                                    hub->getMusicLibrary()->getLocalMusics().size() ==
                                                        static_cast<size_t>(kSongs);
                                CVMusicManager::resetForTests();  // frees the records the library took
                                records.clear();
                                folder.reset();
                                return stored ? "" : "local songs missing after the library's store";
                            }};
    // The same statements as the library's batch: the item_id values read once, then one prepared
    // insert per record, each record taking the rowid its row got.
    const std::function<void()> rawWrites = [&] {
        sqlite3* db = openRaw(folder->db());
        sqlite3_exec(db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
        sqlite3_stmt *probe = nullptr, *insert = nullptr;
        std::unordered_set<std::string> itemIds;
        sqlite3_prepare_v2(db, "select distinct item_id from audio_info where item_id is not null", -1,
                           &probe, nullptr);
        while (sqlite3_step(probe) == SQLITE_ROW)
            itemIds.emplace(reinterpret_cast<const char*>(sqlite3_column_text(probe, 0)));
        sqlite3_finalize(probe);
        sqlite3_prepare_v3(
            db,
            "INSERT INTO audio_info (album_id, album_logo, album_logoS, album_name, artistLogo, "
            "artist_id, artist_name, length, local_file, singers, song_id, song_name) VALUES (?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?, ?);",
            -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
        for (CVMusic* music : records) {
            if (itemIds.count(music->songId)) continue;  // never: no stored row carries an item_id
            const std::string length = std::to_string(music->length);
            bindSong(insert, *music, music->localPath, length);
            stepAndReset(insert);
            music->autoId = static_cast<int32_t>(sqlite3_last_insert_rowid(db));
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    };
    std::unique_ptr<LoweredThread> writer;
    const StoreSide raw{[&] {
                            folder = std::make_unique<BenchFolder>();
                            createFile(*folder);
                            records = heapCopies(true);
                            writer = std::make_unique<LoweredThread>();
                        },
                        [&] { writer->run(rawWrites); },
                        [&]() -> std::string {
                            writer.reset();
                            const bool stored = countRows(folder->db(), "audio_info") == kSongs &&
                                                records.back()->autoId == kSongs;
                            for (CVMusic* music : records) delete music;
                            records.clear();
                            folder.reset();
                            return stored ? "" : "local songs missing after the raw store";
                        }};
    corvo_bench::timeSidesInTurn(state, library, raw, kStoreSummary);
    state.SetItemsProcessed(state.iterations() * kSongs);
}

// --- loading ---

// A file of kSongs song_info rows, and localRows audio_info rows (half of them with song ids).
void fillFile(const BenchFolder& folder, int localRows) {
    createFile(folder);
    sqlite3* db = openRaw(folder.db());
    sqlite3_exec(db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
    sqlite3_stmt *song = nullptr, *local = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO song_info (album_id, album_logo, album_logoS, album_name, artistLogo, artist_id, "
        "artist_name, length, qualitys, singers, song_id, song_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?);",
        -1, &song, nullptr);
    sqlite3_prepare_v2(
        db,
        "INSERT INTO audio_info (album_id, album_logo, album_logoS, album_name, artistLogo, "
        "artist_id, artist_name, length, local_file, singers, song_id, song_name) VALUES (?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?);",
        -1, &local, nullptr);
    for (int i = 0; i < kSongs; ++i) {
        const CVMusic& music = songs()[i];
        const std::string qualitys = joinStrings(music.getQualities(), ','),
                          length = std::to_string(music.length);
        bindSong(song, music, qualitys, length);
        stepAndReset(song);
        if (i < localRows) {
            CVMusic copy = music;
            if (i % 2) copy.songId.clear();
            const std::string file = "/home/user/Music/CorvoMusic/" + music.songName + ".mp3";
            bindSong(local, copy, file, length);
            stepAndReset(local);
        }
    }
    sqlite3_finalize(song);
    sqlite3_finalize(local);
    sqlite3_exec(db, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

const BenchFolder& loadFile() {
    static const BenchFolder folder = [] {
        BenchFolder made;
        fillFile(made, 0);
        return made;
    }();
    return folder;
}

// The raw side of the load: every song_info row read into a new record, as the library makes them.
std::vector<CVMusic*> loadRaw() {
    std::vector<CVMusic*> records;
    sqlite3* db = openRaw(loadFile().db());
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM song_info;", -1, &select, nullptr);
    auto text = [&](int column) {
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(select, column));
        return value ? std::string_view(value, sqlite3_column_bytes(select, column)) : std::string_view();
    };
    records.reserve(kSongs);
    while (sqlite3_step(select) == SQLITE_ROW) {
        // The columns in the table's order: album_id .. song_name.
        auto* music = new CVMusic(std::string(text(10)));
        music->albumId.assign(text(0));
        music->albumLogo.assign(text(1));
        music->albumLogoS.assign(text(2));
        music->albumName.assign(text(3));
        music->artistLogo.assign(text(4));
        music->artistId.assign(text(5));
        music->artistName.assign(text(6));
        music->length = sqlite3_column_int(select, 7);
        const std::string_view codes = text(8);
        for (size_t begin = 0; begin < codes.size();) {
            const size_t end = std::min(codes.find(',', begin), codes.size());
            if (end > begin) music->qualities[std::string(codes.substr(begin, end - begin))] = true;
            begin = end + 1;
        }
        music->singers.assign(text(9));
        music->songName.assign(text(11));
        music->expired = true;
        records.push_back(music);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return records;
}

// The load of a filled file into a new library against the raw read, timed in turn in every iteration
// so that both meet the same moments of a shared machine; what each made is checked and freed untimed.
void BM_Load(benchmark::State& state) {
    CVMusicManager* hub = CVMusicManager::GetInstance();
    hub->init(loadFile().wideDb(), schemaPath());
    std::unique_ptr<CVMusicLibrary> library;
    std::vector<CVMusic*> records;
    corvo_bench::timeSideBySide(
        state,
        [&] {
            library = std::make_unique<CVMusicLibrary>();
            library->load();
        },
        [&] { records = loadRaw(); },
        [&]() -> std::string {
            const size_t loaded = library ? library->getRemoteMusicCount() : 0;
            const size_t read = records.size();
            library.reset();
            for (CVMusic* music : records) delete music;
            records.clear();
            if (loaded != static_cast<size_t>(kSongs)) return "songs missing after the library's load";
            if (read != static_cast<size_t>(kSongs)) return "songs missing after the raw read";
            return "";
        },
        corvo_bench::Summary::median);
    CVMusicManager::resetForTests();
}

// Start-up: the hub opens a file of kSongs song_info and kStartupLocal audio_info rows and fills both
// caches.
void BM_StartupInit(benchmark::State& state) {
    BenchFolder folder;
    fillFile(folder, kStartupLocal);
    CVMusicManager* hub = CVMusicManager::GetInstance();
    for (auto _ : state) {
        hub->init(folder.wideDb(), schemaPath());
        state.PauseTiming();
        CVMusicLibrary* library = hub->getMusicLibrary();
        if (library->getRemoteMusicCount() != static_cast<size_t>(kSongs) ||
            library->getLocalMusics().size() != static_cast<size_t>(kStartupLocal))
            state.SkipWithError("caches not filled by init");
        CVMusicManager::resetForTests();
        state.ResumeTiming();
    }
}

// The machine is shared: every side runs several times and the medians are compared.
constexpr int kRepeats = 7;
#define CORVO_LIBRARY_BENCH(name, iterations, repeats) \
    BENCHMARK(name)                                    \
        ->Unit(benchmark::kMillisecond)                \
        ->UseRealTime()                                \
        ->Iterations(iterations)                       \
        ->Repetitions(repeats)                         \
        ->ReportAggregatesOnly(true)
BENCHMARK(BM_StoreSongs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kStoreRuns);
BENCHMARK(BM_StoreLocal)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kStoreRuns);
constexpr int kLoadIterations = 40;
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kLoadIterations);
CORVO_LIBRARY_BENCH(BM_StartupInit, kIterations, kRepeats);

}  // namespace

int main(int argc, char** argv) {
    // Memory freed between runs stays with the process. By default the allocator hands a large free
    // top of the heap back to the system and maps big blocks afresh, and which side then pays for
    // faulting those pages in again (dear on a virtual machine) depends on what the run before it
    // freed, not on its own code: a load measured that way differed by two to three times from run to
    // run. Both sides get the same setting.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the most the allocator takes
    // The runs of both sides take turns in a random order, so a machine that gets busier or quieter
    // during the run does not favour the side measured first.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    auto name = [](const char* benchmark, int iterations, int repeats) {
        return std::string(benchmark) + "/iterations:" + std::to_string(iterations) +
               "/repeats:" + std::to_string(repeats) + "/real_time";
    };
    using corvo_bench::Clock;
    corvo_bench::RatioReporter reporter({
        {"store 10,000 songs", "BM_StoreSongs/iterations:" + std::to_string(kStoreRuns) + "/manual_time", "",
         Clock::real, 1.2},
        {"store new local records", "BM_StoreLocal/iterations:" + std::to_string(kStoreRuns) + "/manual_time",
         "", Clock::real, 1.2},
        {"load", "BM_Load/iterations:" + std::to_string(kLoadIterations) + "/manual_time", "", Clock::real,
         1.2},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    const double startup = reporter.realTime(name("BM_StartupInit", kIterations, kRepeats));
    if (startup >= 0)
        std::fprintf(stderr, "start-up load of %d songs and %d local files: %.1f ms (goal < 300 ms)\n",
                     kSongs, kStartupLocal, startup);
    benchmark::Shutdown();
    return reporter.allGoalsMet() ? 0 : 1;
}
