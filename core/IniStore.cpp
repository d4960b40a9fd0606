// The ini files' load, parse reuse and save under per-file and cross-process locks, atomic saves,
// damaged files kept beside, refusal of texts that would not read back, and the typed reads and writes.
#include "IniStore.h"

#include <SimpleIni.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "AppFolders.h"
#include "CVThread.h"
#include "FileLogger.h"
#include "IniLayout.h"
#include "IniReadable.h"
#include "WinUtf.h"

namespace {

constexpr const char* kCorvoSection = "corvo";

// What the store finds is said in the log, also when start-up finds it before the log is opened (the
// settings are read first): then it is written once the log opens.
void say(const std::string& message) { logWStringOnceOpen(plat::utf8ToWide(message)); }

// The failed saves of this thread. Plain values only: a thread that outlives main (the corvo.ini writer)
// keeps no heap memory of its own, so the path is one of a process-wide set that is never freed.
struct ThreadFailures {
    uint64_t count = 0;
    const std::string* path = nullptr;
    int error = 0;
};
thread_local ThreadFailures t_failedSaves;

const std::string* internedPath(const std::string& path);

// A save that did not reach the file, kept for the change the user is making on this thread.
void noteFailedSave(const std::string& path, int error) {
    ++t_failedSaves.count;
    t_failedSaves.path = internedPath(path);
    t_failedSaves.error = error;
}

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

std::mutex& fileLock(const std::string& path) {
    // Never destroyed, as every mutex in it: the corvo.ini writer thread may still take its turn while
    // the process ends.
    static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>;
    std::lock_guard guard(registryLock());
    auto& slot = (*locks)[path];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

const std::string* internedPath(const std::string& path) {
    // Never destroyed: the writer thread may note a failure while the process ends. The program has three
    // files (and tests a few folders of them).
    static auto* paths = new std::set<std::string>;
    std::lock_guard guard(registryLock());
    return &*paths->insert(path).first;
}

// "corvo_setting.ini" is guarded by "corvo_setting.lock" beside it.
std::string lockPath(const std::string& path) {
    return std::filesystem::path(path).replace_extension(".lock").string();
}

// A temp file of a save: the file's name, a dot and the six characters mkstemp chose.
bool isTempOf(const std::string& name, const std::string& iniName) {
    if (name.size() != iniName.size() + 7 || name.compare(0, iniName.size(), iniName) != 0 ||
        name[iniName.size()] != '.')
        return false;
    for (size_t i = iniName.size() + 1; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// A save that a crash cut short leaves its temp file behind. The first use of a file in a process
// that gets the file's advisory lock removes those of that file: every save that has its turn holds the
// lock from its temp file to its rename, so no live save's temp file is ever taken.
void sweepOnce(const std::string& path) {
    {
        // Never destroyed: the corvo.ini writer thread may still take its first turn while the process ends.
        static auto* swept = new std::set<std::string>;
        std::lock_guard guard(registryLock());
        if (!swept->insert(path).second) return;
    }
    const std::filesystem::path target(path);
    const std::string iniName = target.filename().string();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (isTempOf(it->path().filename().string(), iniName)) std::filesystem::remove(it->path(), ec);
    }
}

// How long a change waits for another process's turn at a file. A turn lasts one load and one save;
// a holder that takes longer is stopped or hung (a copy of the client suspended in a debugger or by
// SIGSTOP, a hung network disk), and waiting on it unbounded would hang this process with it, such
// as a second start that must reach the running copy and exit.
std::atomic<int64_t> g_turnWaitMs{5000};

enum class TurnFor {
    Reading,   // saves are renamed into place, so a read never waits for another process's turn
    Saving,    // read-modify-write: waits for the turn (bounded); makes the folder
    Removing,  // waits for the turn (bounded)
};

// Takes the advisory lock on `fd`, trying again until the limit; false when it passed first.
bool lockWithin(int fd, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, until - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// One turn at a file: its in-process mutex, then its advisory lock file, so that threads of this process
// and other processes of the client take turns at every read-modify-write and none loses another's keys.
// A change whose turn does not come within the bound goes ahead without it (logged): the save is still
// atomic, and at worst the holder's later save replaces it, which is less lost than this change for sure.
class FileTurn {
public:
    FileTurn(const std::string& path, TurnFor use) : guard_(fileLock(path)) {
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
            // A read or a removal where the folder is missing needs no turn.
            if (use != TurnFor::Saving) return;
            std::filesystem::create_directories(folder, ec);
            ::chmod(folder.c_str(), 0700);
        }
        fd_ = ::open(lockPath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Without a lock file (a folder that cannot be written) the save fails anyway.
        if (fd_ < 0) return;
        const auto wait = std::chrono::milliseconds(use == TurnFor::Reading ? 0 : g_turnWaitMs.load());
        if (lockWithin(fd_, wait)) {
            sweepOnce(path);
        } else {
            ::close(fd_);
            fd_ = -1;
            if (use != TurnFor::Reading)
                say("IniStore: another process has held " + path + " for " + std::to_string(wait.count()) +
                    " ms; changed without waiting for it");
        }
    }
    ~FileTurn() {
        if (fd_ >= 0) ::close(fd_);  // and with it the advisory lock
    }
    FileTurn(const FileTurn&) = delete;
    FileTurn& operator=(const FileTurn&) = delete;

private:
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

// A CR, LF or NUL in a key or value would end its line early and let the rest forge other keys or
// sections (or be cut off); nothing the client stores holds one.
bool storable(const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// A key is read back up to its first "=", without the blanks around it, and a line that starts with "[",
// ";" or "#" is a section or a comment: such a key would be lost or would set another key (a key
// "USER_ID=1337" reads back as USER_ID). Keys can come from outside (a user id the service sends).
bool storableKey(const std::string& key) {
    if (key.empty() || !storable(key) || key.find('=') != std::string::npos) return false;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return key.front() != '[' && key.front() != ';' && key.front() != '#' && !blank(key.front()) &&
           !blank(key.back());
}

bool refuseUnstorable(const std::string& key, const std::string& value) {
    const bool keyOk = storableKey(key);
    if (keyOk && storable(value)) return false;
    // The text itself is never logged: it may be a token.
    say(keyOk ? "IniStore: refused to store " + key + ": its value holds a line break or NUL"
              : std::string("IniStore: refused to store a key that would not read back as itself"));
    return true;
}

// A narrow, case-insensitive, single-key document without multi-line values, as the files are written.
struct Document {
    CSimpleIniA ini{false, false, false};
    std::string loaded;  // the file's bytes as read
    bool existed = false;
    // What of the file could not be read (empty when it was read whole): such a file is never saved
    // over, it is kept beside first.
    std::string damage;
    bool unopened = false;  // it exists but could not be opened: `loaded` is not its bytes
    bool partial = false;   // far larger than the client writes: `loaded` is only its first lines
};

std::atomic<uint64_t> g_parses{0};

// Parses the file's bytes into the (empty) document.
void parse(Document& doc, std::string data, const std::string& path) {
    IniReadable read = readableIni(data, iniLayoutFor(std::filesystem::path(path).filename().string()));
    if (read.whole) {
        doc.ini.LoadData(data);
    } else {
        doc.ini.LoadData(read.text);
        doc.damage = std::move(read.damage);
    }
    g_parses.fetch_add(1, std::memory_order_relaxed);
    doc.loaded = std::move(data);
    doc.existed = true;
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// Keeps a damaged file beside it, under its name and ".bad-" and the time, before anything is saved over
// it: a hard link to the file itself (a link in its place is linked as it is: a loop of links too), a
// folder in its place moved aside whole, or, where links are not to be had, a copy: of the bytes read, or
// (null: they are not all of the file) of the file itself. Called during the file's turn. The kept
// file's path, or empty when it could not be kept (errno says why).
std::string keepBeside(const std::string& path, const std::string* bytes) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string kept =
            path + ".bad-" + stamp + (attempt == 0 ? std::string() : "-" + std::to_string(attempt));
        if (::link(path.c_str(), kept.c_str()) == 0) {
            ::chmod(kept.c_str(), 0600);  // it may hold tokens
            return kept;
        }
        if (errno == EEXIST) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (::lstat(kept.c_str(), &st) == 0) continue;
            return ::rename(path.c_str(), kept.c_str()) == 0 ? kept : std::string();
        }
        if (bytes == nullptr) {
            std::error_code error;
            if (std::filesystem::copy_file(path, kept, error)) {
                ::chmod(kept.c_str(), 0600);
                return kept;
            }
            if (error == std::errc::file_exists) continue;
            errno = error.value();
            return {};
        }
        const int fd = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        const bool ok = writeAll(fd, *bytes) && ::fsync(fd) == 0;
        if (::close(fd) == 0 && ok) return kept;
        ::unlink(kept.c_str());
        return {};
    }
    return {};
}

// Saves next to the file and renames over it, so readers see the old or the new file, never a half one.
// The files hold tokens, so they are readable by the user alone. A file that could not be read whole is
// kept beside first, or not saved over at all. Called during the file's turn, which has made its folder.
// True when the file now holds the document.
bool save(Document& doc, const std::string& path) {
    std::string data;
    if (doc.ini.Save(data, false) < 0) {
        say("IniStore: " + path + " could not be saved (no memory for its text); the change is lost");
        noteFailedSave(path, ENOMEM);
        return false;
    }
    // A write that changes nothing (start-up stores several values it already holds) costs no save and no
    // disk flush, as long as the file is already the user's alone.
    struct stat st {};
    if (doc.existed && data == doc.loaded && ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600)
        return true;
    if (doc.existed && !doc.damage.empty()) {
        const std::string kept = keepBeside(path, doc.unopened || doc.partial ? nullptr : &doc.loaded);
        if (kept.empty()) {
            const int error = errno;
            say("IniStore: " + path + " could not be read whole (" + doc.damage +
                ") and could not be kept beside (" + std::strerror(error) +
                "); not saved over, the change is lost");
            noteFailedSave(path, error);
            return false;
        }
        say("IniStore: " + path + " could not be read whole (" + doc.damage + "); kept as " + kept +
            ", the keys that could be read are saved");
        doc.damage.clear();
    }
    // Every way the save fails is told with the file and the reason: the change is lost.
    const auto failed = [&path](const char* step, int error) {
        say("IniStore: " + path + " could not be saved (" + step + ": " + std::strerror(error) +
            "); the change is lost");
        noteFailedSave(path, error);
        return false;
    };
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return failed("no file can be made beside it", errno);
    const char* step = nullptr;
    int error = 0;
    if (::fchmod(fd, 0600) != 0)
        step = "its rights cannot be set";
    else if (!writeAll(fd, data))
        step = "it cannot be written";
    else if (::fsync(fd) != 0)
        step = "it cannot be flushed to the disk";
    if (step != nullptr) error = errno;
    if (::close(fd) != 0 && step == nullptr) {
        step = "it cannot be written";
        error = errno;
    }
    if (step == nullptr && ::rename(temp.c_str(), path.c_str()) != 0) {
        step = "it cannot take the file's place";
        error = errno;
    }
    if (step != nullptr) {
        ::unlink(temp.c_str());
        return failed(step, error);
    }
    doc.loaded = std::move(data);
    doc.existed = true;
    return true;
}

// Each file as this process last read or saved it, with the identity of that file: start-up reads the
// settings dozens of times and the image-cache index is read for every picture asked for, and parsing
// the whole file each time cost far more than the lookup (a settings file grown to megabytes stalled
// the start for tens of seconds). Every call still looks at the file: it is parsed again when it is
// another file than the one kept (another process saved it: a save renames a new file into place) or
// it changed in place (its size or time).
class ParsedFiles {
public:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        int64_t modifiedNs = 0;
        static Identity of(const struct stat& st) {
            return {st.st_dev, st.st_ino, st.st_size,
                    static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
        }
        bool operator==(const Identity&) const = default;
    };

    static ParsedFiles& instance() {
        // Never destroyed: the corvo.ini writer thread may still use it while the process ends.
        static ParsedFiles* files = new ParsedFiles;
        return *files;
    }

    // The key's value in the file at the path; false when the file, the section or the key is missing.
    bool read(const std::string& path, const char* section, const std::string& key, std::string& value) {
        Identity now;
        if (!lookAt(path, now)) {
            std::lock_guard hold(mutex_);
            kept_.erase(path);
            return false;
        }
        {
            std::lock_guard hold(mutex_);
            auto kept = kept_.find(path);
            if (kept != kept_.end() && kept->second.identity == now)
                return find(*kept->second.doc, section, key, value);
        }
        // Read outside the lock: a writer saves during its turn at the file and then keeps what it
        // saved, so the turn is never asked for with the lock held.
        auto doc = std::make_unique<Document>();
        Identity read;
        bool racy = false;
        {
            FileTurn turn(path, TurnFor::Reading);
            if (!loadKnown(*doc, path, read, racy)) return false;
        }
        if (!doc->damage.empty())
            say("IniStore: " + path + " could not be read whole (" + doc->damage +
                "); the keys that could be read are used, the file is kept");
        const bool found = find(*doc, section, key, value);
        std::lock_guard hold(mutex_);
        if (racy)
            kept_.erase(path);
        else
            kept_[path] = {std::move(doc), read};
        return found;
    }

    // The file's document for a change, during its turn: the one kept when the file is still the one it
    // was read from, else the file loaded afresh. Give it back with `saved` once saved.
    std::unique_ptr<Document> take(const std::string& path) {
        Identity now;
        const bool exists = lookAt(path, now);
        {
            std::lock_guard hold(mutex_);
            auto kept = kept_.find(path);
            if (kept != kept_.end()) {
                auto entry = std::move(kept->second);
                kept_.erase(kept);
                if (exists && entry.identity == now) return std::move(entry.doc);
            }
        }
        auto doc = std::make_unique<Document>();
        Identity ignored;
        bool racy = false;
        loadKnown(*doc, path, ignored, racy);
        return doc;
    }

    // The document of a change, as the file now on disk holds it (during the turn, after the save); a
    // document that was not saved is dropped.
    void saved(const std::string& path, std::unique_ptr<Document> doc, bool onDisk) {
        struct stat st {};
        std::lock_guard hold(mutex_);
        if (!onDisk || ::stat(path.c_str(), &st) != 0) {
            kept_.erase(path);
            return;
        }
        kept_[path] = {std::move(doc), Identity::of(st)};
    }

private:
    struct Kept {
        std::unique_ptr<Document> doc;
        Identity identity;
    };

    static bool find(const Document& doc, const char* section, const std::string& key, std::string& value) {
        const char* found = doc.ini.GetValue(section, key.c_str(), nullptr);
        if (!found) return false;
        value = found;
        return true;
    }

    // How the file at the path stands: false only when there is none (no file, or no folder to hold
    // it); else the identity of the file or, where it cannot be reached (a loop of links, a folder that
    // may not be searched), of the link in its place, or an empty one when not even that can be seen.
    static bool lookAt(const std::string& path, Identity& identity) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            identity = Identity::of(st);
            return true;
        }
        if (errno == ENOENT || errno == ENOTDIR) return false;
        identity = ::lstat(path.c_str(), &st) == 0 ? Identity::of(st) : Identity{};
        return true;
    }

    // Loads the file and answers the identity of what was read; false when there is no file. A file
    // that cannot be read as one of the client's (it cannot be opened, it is a folder, a pipe or a device,
    // it is empty, or it is far larger than the client ever writes) is loaded as damaged: what of it could
    // be read, and why the rest could not. The client's largest file is read no further than its bound.
    // File times move in clock ticks of a few milliseconds: a file changed in the tick in which it was
    // read may change again, in place and to the same size, with the same time. Such a read is racy:
    // it is not kept, and the next read parses the file again.
    static bool loadKnown(Document& doc, const std::string& path, Identity& identity, bool& racy) {
        timespec started{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &started);
        racy = false;
        const auto unreadable = [&doc](std::string why) {
            // Every setting in it is hidden: it is told, and kept beside (as a link, or moved aside: its
            // bytes cannot be copied) before anything is saved in its place.
            doc.damage = std::move(why);
            doc.existed = true;
            doc.unopened = true;
            return true;
        };
        // Never waits: a pipe in the file's place is not waited on for a writer.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (!lookAt(path, identity)) return false;
            return unreadable(std::string("it cannot be opened: ") + std::strerror(error));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const bool folder = S_ISDIR(st.st_mode);
            ::close(fd);
            lookAt(path, identity);
            return unreadable(folder ? "it is a folder, not a file" : "it is not a file");
        }
        const std::string name = std::filesystem::path(path).filename().string();
        const size_t largest = iniLargestSize(name);
        std::string data;
        const size_t want = largest != 0 ? largest + 1 : SIZE_MAX;
        data.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), want));
        char buffer[65536];
        int error = 0;
        while (data.size() < want) {
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, want - data.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            data.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        identity = Identity::of(st);
        if (error != 0) return unreadable(std::string("it cannot be read: ") + std::strerror(error));
        const bool tooLarge = data.size() > largest && largest != 0;
        if (tooLarge) {
            // Its lines up to the bound: a line cut there is not read as a shorter value.
            const size_t lineEnd = data.find_last_of("\r\n", largest - 1);
            data.resize(lineEnd == std::string::npos ? 0 : lineEnd + 1);
        }
        parse(doc, std::move(data), path);
        if (tooLarge) {
            doc.partial = true;
            doc.damage = "it is " + std::to_string(st.st_size) +
                         " bytes, far more than the client writes into it; " + "only its first " +
                         std::to_string(largest) + " bytes are read" +
                         (doc.damage.empty() ? "" : "; " + doc.damage);
        } else if (doc.loaded.empty() && iniLayoutFor(name) != nullptr) {
            doc.damage = "it is empty";
        }
        racy = identity.modifiedNs >= static_cast<int64_t>(started.tv_sec) * 1000000000 + started.tv_nsec;
        return true;
    }

    std::mutex mutex_;
    std::map<std::string, Kept> kept_;
};

std::string readString(const std::wstring& file, const char* section, const std::string& key,
                       const std::string& defaultValue) {
    std::string value;
    return ParsedFiles::instance().read(plat::wideToUtf8(file), section, key, value) ? value : defaultValue;
}

void writeString(const std::wstring& file, const char* section, const std::string& key,
                 const std::string& value) {
    if (refuseUnstorable(key, value)) return;
    const std::string path = plat::wideToUtf8(file);
    FileTurn turn(path, TurnFor::Saving);
    auto doc = ParsedFiles::instance().take(path);
    doc->ini.SetValue(section, key.c_str(), value.c_str());
    const bool onDisk = save(*doc, path);
    ParsedFiles::instance().saved(path, std::move(doc), onDisk);
}

// The image-cache index in corvo.ini gains an entry for every new picture, and a save rewrites and
// flushes the whole file: done on the caller's thread (the main thread, as pictures arrive) that stalls
// it. Its writes therefore go to one writer thread, in the order made, and every save there takes all
// that queued meanwhile (one rewrite and one flush for many entries). Until saved they stay in memory,
// where this process's reads see them, so nobody reads back an older value than it wrote.
class AppWriteBehind {
public:
    struct Op {
        std::string path;  // of the file when the write was made
        std::string key;
        std::string value;
        bool erase = false;
    };

    static AppWriteBehind& instance() {
        // Never destroyed: the writer thread may still run while the process ends.
        static AppWriteBehind* writes = new AppWriteBehind;
        return *writes;
    }

    void queue(Op op) {
        std::lock_guard hold(mutex_);
        pending_.push_back(std::move(op));
        ++queued_;
        if (scheduled_) return;
        scheduled_ = true;
        writer().postFunction([this] { flush(); });
    }

    // The latest value this process wrote for the key and has not saved yet: found is false when there is
    // none (the file is up to date for it); erased when the latest write deleted it.
    bool unsaved(const std::string& path, const std::string& key, std::string& value, bool& erased) {
        std::lock_guard hold(mutex_);
        for (const std::vector<Op>* ops : {&pending_, &saving_})
            for (auto op = ops->rbegin(); op != ops->rend(); ++op)
                if (op->path == path && equalKeys(op->key, key)) {
                    value = op->value;
                    erased = op->erase;
                    return true;
                }
        return false;
    }

    bool waitSaved(std::chrono::milliseconds limit) {
        std::unique_lock hold(mutex_);
        const uint64_t target = queued_;
        return saved_changed_.wait_for(hold, limit, [&] { return saved_ >= target; });
    }

private:
    AppWriteBehind() = default;

    // Keys are case-insensitive, as in the document.
    static bool equalKeys(const std::string& a, const std::string& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    }

    static CVThread& writer() {
        static CVThread* thread = [] {
            auto* made = new CVThread(false, nullptr);
            made->start();
            return made;
        }();
        return *thread;
    }

    // On the writer thread: everything queued so far, in one turn at the file and one save (a run of
    // writes to one file each, should the file's place have changed meanwhile).
    void flush() {
        {
            std::lock_guard hold(mutex_);
            saving_.swap(pending_);
            scheduled_ = false;
        }
        for (size_t first = 0; first < saving_.size();) {
            const std::string& path = saving_[first].path;
            FileTurn turn(path, TurnFor::Saving);
            auto doc = ParsedFiles::instance().take(path);
            bool changed = false;
            for (; first < saving_.size() && saving_[first].path == path; ++first) {
                const Op& op = saving_[first];
                if (op.erase) {
                    changed = doc->ini.Delete(kCorvoSection, op.key.c_str(), false) || changed;
                } else {
                    doc->ini.SetValue(kCorvoSection, op.key.c_str(), op.value.c_str());
                    changed = true;
                }
            }
            // Deleting only what is not there leaves the file (or its absence) as it was.
            const bool onDisk = changed ? save(*doc, path) : doc->existed;
            ParsedFiles::instance().saved(path, std::move(doc), onDisk);
        }
        std::lock_guard hold(mutex_);
        saved_ += saving_.size();
        saving_.clear();
        saved_changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable saved_changed_;
    std::vector<Op> pending_;  // queued, not yet taken by the writer
    std::vector<Op> saving_;   // taken by the writer, not yet saved
    bool scheduled_ = false;   // a flush is posted that has not taken pending_ yet
    uint64_t queued_ = 0;
    uint64_t saved_ = 0;
};

int32_t readInt(const std::wstring& file, const char* section, const std::string& key, int32_t defaultValue) {
    int32_t value;
    return IniStore::parseInt32(readString(file, section, key, ""), value) ? value : defaultValue;
}

}  // namespace

namespace IniStore {

bool removeAppFile(std::string* error) {
    // What was written before the removal goes first, so that no later save brings it back.
    AppWriteBehind::instance().waitSaved(std::chrono::seconds(30));
    const std::string path = plat::wideToUtf8(getAppIniPath());
    FileTurn turn(path, TurnFor::Removing);
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    if (error) *error = std::strerror(errno);
    return false;
}

bool parseInt32(const std::string& text, int32_t& out) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{INT32_MAX} + 1) return false;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    out = static_cast<int32_t>(value);
    return true;
}

std::string getAppString(const std::string& key, const std::string& defaultValue) {
    std::string value;
    bool erased = false;
    const std::string path = plat::wideToUtf8(getAppIniPath());
    if (AppWriteBehind::instance().unsaved(path, key, value, erased)) return erased ? defaultValue : value;
    return ParsedFiles::instance().read(path, kCorvoSection, key, value) ? value : defaultValue;
}

void setAppString(const std::string& key, const std::string& value) {
    if (refuseUnstorable(key, value)) return;
    AppWriteBehind::instance().queue({plat::wideToUtf8(getAppIniPath()), key, value, false});
}

void deleteAppKey(const std::string& key) {
    // Deleting what is not there leaves the file exactly as it was: the save finds nothing changed.
    AppWriteBehind::instance().queue({plat::wideToUtf8(getAppIniPath()), key, std::string(), true});
}

bool waitForAppWrites(std::chrono::milliseconds limit) { return AppWriteBehind::instance().waitSaved(limit); }

FailedSaves failedSavesOnThisThread() {
    const ThreadFailures& failed = t_failedSaves;
    return {failed.count, failed.path ? *failed.path : std::string(), failed.error};
}

uint64_t parsesForTests() { return g_parses.load(); }

std::chrono::milliseconds setTurnWaitForTests(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(g_turnWaitMs.exchange(limit.count()));
}

std::string getInfoString(const std::string& key, const std::string& defaultValue) {
    return readString(getInfoIniPath(), kCorvoSection, key, defaultValue);
}

void setInfoString(const std::string& key, const std::string& value) {
    writeString(getInfoIniPath(), kCorvoSection, key, value);
}

int32_t getInfoInt(const char* section, const std::string& key, int32_t defaultValue) {
    return readInt(getInfoIniPath(), section, key, defaultValue);
}

void setInfoInt(const char* section, const std::string& key, int32_t value) {
    writeString(getInfoIniPath(), section, key, std::to_string(value));
}

std::string getSettingString(const char* section, const std::string& key, const std::string& defaultValue) {
    return readString(getSettingIniPath(), section, key, defaultValue);
}

void setSettingString(const char* section, const std::string& key, const std::string& value) {
    writeString(getSettingIniPath(), section, key, value);
}

int32_t getSettingInt(const char* section, const std::string& key, int32_t defaultValue) {
    return readInt(getSettingIniPath(), section, key, defaultValue);
}

void setSettingInt(const char* section, const std::string& key, int32_t value) {
    writeString(getSettingIniPath(), section, key, std::to_string(value));
}

}  // namespace IniStore

std::string getProgramSetting(const char* section, const std::string& key, const std::string& defaultValue) {
    return IniStore::getSettingString(section, key, defaultValue);
}

void setProgramSetting(const char* section, const std::string& key, const std::string& value) {
    IniStore::setSettingString(section, key, value);
}
