// A folder import of 2,000 tagged files (MP3, FLAC, M4A and WMA; a third with a cover), from the walk
// to the library's report of the added songs, against raw TagLib reading the same files (average audio
// properties, the three texts, the length and the first cover's bytes). The files are made untimed at
// start from the built fixtures, each retagged; both sides run warm, in turn within one benchmark, on
// threads of the same priority. Prints the ratios at the end: against reading alone (the import also
// copies every file and writes the covers and the records), and against reading plus the files every
// import must make, done on as many threads as the import makes them on.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppFolders.h"
#include "CVDataBase.h"
#include "CVImport.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicLocalDelegate.h"
#include "CVMusicManager.h"
#include "CVThreadPool.h"
#include "FileLogger.h"
#include "ImportFiles.h"
#include "LoweredThread.h"
#include "RatioReporter.h"
#include "TestPaths.h"
#include "WinDialogs.h"
#include "WinFiles.h"
#include "WinFolders.h"
#include "WinMessages.h"
#include "WinThreads.h"
#include "WinUtf.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr int kIterations = 3;
constexpr int kRepeats = 5;
// Runs of each side in the comparisons that time the import and the reference in turn.
constexpr int kImportRuns = 31;

// A fresh folder for the run, removed afterwards. In memory where the machine has such a file system:
// the sides are to differ by their code, not by the state of a shared disk's inode allocator, which
// can make one file creation cost a hundred microseconds right after others deleted many files.
class BenchFolder {
public:
    BenchFolder() {
        std::error_code error;
        const fs::path memory("/dev/shm");
        const fs::path base = fs::is_directory(memory, error) && ::access(memory.c_str(), W_OK) == 0
                                  ? memory
                                  : fs::temp_directory_path();
        std::string pattern = (base / "corvo-import-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~BenchFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

BenchFolder& folder() {
    static BenchFolder f;
    return f;
}
fs::path sourceTree() { return folder().path() / "source"; }

// File i: its kind, texts of its own, and a cover for four of every nine MP3, FLAC and M4A files.
void makeFile(int i, const fs::path& path) {
    static const char* const kinds[] = {"two_apic.mp3", "cover.flac", "cover.m4a", "tags.wma"};
    const int kind = i % 4;
    const bool cover = kind != 3 && (i / 4) % 9 < 4;
    fs::create_directories(path.parent_path());
    fs::copy_file((corvo::testpaths::binaryDir() / LIBRARY_MEDIA_REL) / kinds[kind], path,
                  fs::copy_options::overwrite_existing);
    const std::string n = std::to_string(i);
    if (kind == 0) {
        TagLib::MPEG::File file(path.c_str());
        if (!cover) file.ID3v2Tag(true)->removeFrames("APIC");
        file.tag()->setTitle(TagLib::String("Title " + n + " 标题", TagLib::String::UTF8));
        file.tag()->setArtist("Artist " + n);
        file.tag()->setAlbum("Album " + std::to_string(i / 12));
        file.save();
    } else if (kind == 1) {
        TagLib::FLAC::File file(path.c_str());
        if (!cover) file.removePictures();
        file.tag()->setTitle("Title " + n);
        file.tag()->setArtist("Artist " + n);
        file.tag()->setAlbum("Album " + std::to_string(i / 12));
        file.save();
    } else {
        TagLib::FileRef file(path.c_str());
        if (kind == 2 && !cover) dynamic_cast<TagLib::MP4::File*>(file.file())->tag()->removeItem("covr");
        file.tag()->setTitle("Title " + n);
        file.tag()->setArtist("Artist " + n);
        file.tag()->setAlbum("Album " + std::to_string(i / 12));
        file.save();
    }
}

const std::vector<fs::path>& files() {
    static const std::vector<fs::path> all = [] {
        static const char* const extensions[] = {".mp3", ".flac", ".m4a", ".wma"};
        std::vector<fs::path> list;
        for (int i = 0; i < kFiles; ++i) {
            const fs::path path = sourceTree() / ("folder" + std::to_string(i / 100)) /
                                  ("song" + std::to_string(i) + extensions[i % 4]);
            makeFile(i, path);
            list.push_back(path);
        }
        return list;
    }();
    return all;
}

// Counts the songs the library reports as added. Each report also wakes the main thread, which handles
// the import's progress messages while it waits for the songs.
class AddedSongs : public CVMusicLocalDelegate {
public:
    void onLocalMusicsChanged(int operation, std::vector<CVMusic*> musics) override {
        if (operation != kAdded) return;
        count_ += musics.size();
        runOnThread(mainThreadId(), [] {});
    }
    bool reached(size_t count) const { return count_ >= count; }
    void reset() { count_ = 0; }

private:
    std::atomic<size_t> count_{0};
};

using ImportSide = corvo_bench::PreparedSide;

// Our side: an empty library, Imported folder and cover folder (each run's own), then the folder import
// of the whole tree, timed from the call until the library has reported the added songs and the main
// thread has handled every progress message (as in the program, it handles them while the import runs;
// without the shell's window each goes to the log). The hub's database worker is started untimed, as the
// reference's threads are: a program's worker runs already when the user imports. The threads an
// import makes for its copies and its reading are made inside the timed part, as every import makes
// them.
ImportSide importThroughLibrary() {
    struct Run {
        fs::path base;
        bool reported = false;
    };
    static AddedSongs added;
    static int count = 0;
    auto run = std::make_shared<Run>();
    return {[run] {
                run->base = folder().path() / ("run" + std::to_string(count++));
                run->reported = false;
                fs::create_directories(run->base);
                CVMusicManager::resetForTests();
                plat::folders::setOverride(CSIDL_APPDATA, plat::widePath((run->base / "appdata").string()));
                plat::folders::setOverride(CSIDL_MYMUSIC, plat::widePath((run->base / "music").string()));
                CVMusicManager* hub = CVMusicManager::GetInstance();
                hub->init(plat::widePath((run->base / "Corvo.db").string()),
                          plat::widePath(corvo::testpaths::sourcePath("res/db_music.json")));
                hub->dataBase->waitForBatches(std::chrono::minutes(1));
                hub->getMusicLibrary()->addDelegate(&added);
                added.reset();
                plat::dialogs::queueFolder(plat::widePath(sourceTree().string()));
                // As in the program, the task's lines (two per file) go to the log file.
                FileLogger::instance().open(plat::widePath((run->base / "appdata" / "log.txt").string()));
            },
            [run] {
                CVImport::GetInstance()->import_folder(nullptr);
                run->reported =
                    plat::messages::pumpUntil([] { return added.reached(kFiles); }, std::chrono::minutes(2));
                // The task has posted its last progress message before it ends.
                CVImport::GetInstance()->waitForImports(std::chrono::minutes(1));
                plat::messages::pumpPending();
            },
            [run]() -> std::string {
                // The run's files go.
                FileLogger::instance().close();
                CVMusicManager::resetForTests();
                std::error_code error;
                fs::remove_all(run->base, error);
                return run->reported ? "" : "the library did not report every song";
            }};
}

// What the import reads of one file with raw TagLib: the texts' and length's size, and the first cover.
size_t readTags(const fs::path& path, TagLib::ByteVector& cover) {
    TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
    if (ref.isNull() || !ref.tag() || !ref.audioProperties()) return 0;
    size_t texts = ref.tag()->title().to8Bit(true).size() + ref.tag()->artist().to8Bit(true).size() +
                   ref.tag()->album().to8Bit(true).size();
    texts += static_cast<size_t>(ref.audioProperties()->lengthInSeconds());
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(ref.file())) {
        if (mpeg->hasID3v2Tag()) {
            const auto& frames = mpeg->ID3v2Tag()->frameListMap()["APIC"];
            if (!frames.isEmpty())
                cover = static_cast<TagLib::ID3v2::AttachedPictureFrame*>(frames.front())->picture();
        }
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(ref.file())) {
        if (mp4->tag() && mp4->tag()->contains("covr")) {
            const auto covers = mp4->tag()->item("covr").toCoverArtList();
            if (!covers.isEmpty()) cover = covers.front().data();
        }
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(ref.file())) {
        if (!flac->pictureList().isEmpty()) cover = flac->pictureList().front()->data();
    }
    return texts;
}

// Raw TagLib: what the import reads of each file, on a thread lowered as the import's readers are.
ImportSide readWithTagLib() {
    struct Run {
        std::unique_ptr<LoweredThread> reader;
        size_t texts = 0;
        size_t coverBytes = 0;
    };
    auto run = std::make_shared<Run>();
    return {[run] {
                run->texts = run->coverBytes = 0;
                run->reader = std::make_unique<LoweredThread>();
            },
            [run] {
                run->reader->start([run] {
                    for (const fs::path& path : files()) {
                        TagLib::ByteVector cover;
                        run->texts += readTags(path, cover);
                        run->coverBytes += cover.size();
                    }
                });
                run->reader->wait();
            },
            [run]() -> std::string {
                run->reader.reset();
                return run->texts == 0 || run->coverBytes == 0 ? "nothing read" : "";
            }};
}

// Raw TagLib reading as above, on the benchmark's thread, where the import's own reading is timed too.
void readWithTagLibHere(benchmark::State* state) {
    size_t texts = 0;
    size_t coverBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& path : files()) {
        TagLib::ByteVector cover;
        texts += readTags(path, cover);
        coverBytes += cover.size();
    }
    const auto end = std::chrono::steady_clock::now();
    if (state) state->SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (state && (texts == 0 || coverBytes == 0)) state->SkipWithError("nothing read");
}

// The import's own tag reading of each file (texts, length, cover bytes; nothing saved).
void readWithTagReader(benchmark::State* state) {
    size_t texts = 0;
    size_t coverBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& path : files()) {
        importfiles::ReadAhead read;
        importfiles::readAhead(plat::widePath(path.string()), read);
        texts += read.tags->songName.size() + read.tags->artistName.size() + read.tags->albumName.size();
        coverBytes += read.cover.size();
    }
    const auto end = std::chrono::steady_clock::now();
    if (state) state->SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (state && (texts == 0 || coverBytes == 0)) state->SkipWithError("nothing read");
}

// A new file holding the bytes; false when it could not be made whole.
bool writeNew(const fs::path& path, const char* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    return ::close(fd) == 0 && written;
}

// The threads the import reads and copies on when nothing else is set (CVImport::setTagReadThreads).
constexpr int kImportThreads = 2;

// A copy of the file (in the kernel) under a new name; false when it could not be made.
bool copyNew(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool made = in >= 0 && out >= 0;
    if (made) {
        ssize_t copied = 0;
        while ((copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0)) > 0) {
        }
        made = copied == 0;
    }
    if (in >= 0) ::close(in);
    if (out >= 0 && ::close(out) != 0) made = false;
    return made;
}

// The same reading plus the files an import has to make: a copy of each file (in the kernel) and a
// file for each cover, in fresh folders of their own, as the import's. Like the import, which reads and
// copies each file on one of a few threads, each of as many lowered threads takes the next file.
ImportSide readAndCopyWithTagLib() {
    struct Run {
        fs::path base;
        std::vector<std::unique_ptr<LoweredThread>> threads;
        std::atomic<size_t> next{0};
        std::atomic<size_t> made{0};
        std::atomic<size_t> coverFiles{0};
    };
    static int count = 0;
    auto run = std::make_shared<Run>();
    return {[run] {
                run->base = folder().path() / ("raw" + std::to_string(count++));
                fs::create_directories(run->base / "copies");
                fs::create_directories(run->base / "covers");
                run->next = run->made = run->coverFiles = 0;
                run->threads.clear();
                for (int i = 0; i < kImportThreads; ++i)
                    run->threads.push_back(std::make_unique<LoweredThread>());
            },
            [run] {
                const fs::path copies = run->base / "copies";
                const fs::path covers = run->base / "covers";
                for (auto& thread : run->threads)
                    thread->start([run, copies, covers] {
                        for (size_t i = run->next++; i < files().size(); i = run->next++) {
                            const fs::path& path = files()[i];
                            TagLib::ByteVector cover;
                            readTags(path, cover);
                            if (!cover.isEmpty() &&
                                writeNew(covers / (std::to_string(i) + ".jpg"), cover.data(), cover.size()))
                                ++run->coverFiles;
                            if (copyNew(path, copies / path.filename())) ++run->made;
                        }
                    });
                for (auto& thread : run->threads) thread->wait();
            },
            [run]() -> std::string {
                run->threads.clear();
                std::error_code error;
                fs::remove_all(run->base, error);
                if (run->made != files().size()) return "files not copied";
                return run->coverFiles == 0 ? "no cover written" : "";
            }};
}

// The import's own tag reading and raw TagLib reading, each on the benchmark's thread, once untimed
// before its first measured iteration.
template <void (*Side)(benchmark::State*)>
void measure(benchmark::State& state) {
    static bool warm = false;
    if (!warm) Side(nullptr);
    warm = true;
    for (auto _ : state) Side(&state);
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_ImportAgainstRead(benchmark::State& state) {
    corvo_bench::timeSidesInTurn(state, importThroughLibrary(), readWithTagLib());
    state.SetItemsProcessed(state.iterations() * kFiles);
}
void BM_ImportAgainstReadAndCopy(benchmark::State& state) {
    corvo_bench::timeSidesInTurn(state, importThroughLibrary(), readAndCopyWithTagLib());
    state.SetItemsProcessed(state.iterations() * kFiles);
}
void BM_RawTagLibRead(benchmark::State& state) { measure<readWithTagLibHere>(state); }
void BM_TagReaderRead(benchmark::State& state) { measure<readWithTagReader>(state); }

#define CORVO_IMPORT_BENCH(name)        \
    BENCHMARK(name)                     \
        ->Unit(benchmark::kMillisecond) \
        ->UseManualTime()               \
        ->Iterations(kIterations)       \
        ->Repetitions(kRepeats)         \
        ->ReportAggregatesOnly(true)
CORVO_IMPORT_BENCH(BM_RawTagLibRead);
CORVO_IMPORT_BENCH(BM_TagReaderRead);
BENCHMARK(BM_ImportAgainstRead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kImportRuns);
BENCHMARK(BM_ImportAgainstReadAndCopy)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kImportRuns);

}  // namespace

int main(int argc, char** argv) {
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    CVImport::setTagReadThreads(kImportThreads);
    std::fprintf(stderr, "making %d tagged files...\n", kFiles);
    files();

    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    auto name = [](const char* benchmark) {
        return std::string(benchmark) + "/iterations:" + std::to_string(kIterations) +
               "/repeats:" + std::to_string(kRepeats) + "/manual_time";
    };
    auto inTurn = [](const char* benchmark) {
        return std::string(benchmark) + "/iterations:" + std::to_string(kImportRuns) + "/manual_time";
    };
    using corvo_bench::Clock;
    // Like with like: the files an import must make (a copy of each, a file per cover) cost the same to
    // any program, and the import reads and copies on as many threads as the second reference (set
    // here, whatever the machine's cores); the second ratio shows what the import adds beyond that same
    // work. The reference's threads are lowered as the import's workers are, and both sides take turns
    // within one benchmark.
    corvo_bench::RatioReporter reporter({
        {"folder import against raw TagLib reading", inTurn("BM_ImportAgainstRead"), "", Clock::real, 1.3},
        {"folder import against raw TagLib reading and copying", inTurn("BM_ImportAgainstReadAndCopy"), "",
         Clock::real, 1.3},
        {"the import's tag reading against raw TagLib reading", name("BM_TagReaderRead"),
         name("BM_RawTagLibRead"), Clock::real, 1.3},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    CVMusicManager::resetForTests();
    benchmark::Shutdown();
    return 0;
}
