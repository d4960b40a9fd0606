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
#include "WinUtf.h"

namespace {

constexpr const char* kCorvoSection = "corvo";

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
                logString("IniStore: another process has held " + path + " for " +
                          std::to_string(wait.count()) + " ms; changed without waiting for it");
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
    logString(keyOk ? "IniStore: refused to store " + key + ": its value holds a line break or NUL"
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
};

std::atomic<uint64_t> g_parses{0};

// Valid UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates, at most U+10FFFF.
bool validUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t more;
        uint32_t code;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) <= more) return false;
        for (size_t i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        p += more + 1;
    }
    return true;
}

std::string_view trimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The bytes of a file that could be read, as a document the parser takes whole, and what could not.
// The parser stops at the first NUL and takes any bytes as a value, so a damaged file would read as
// less, or other, than it holds, and a save would then write that over it. A line that is whole
// (UTF-8, no NUL, a section, a key with "=", a comment or blank) is kept as it stands; a section line
// whose only fault is NUL bytes is kept without them (a name holds no NUL); any other line is left out,
// and so are the keys under a section line that is left out (they would land in the section before).
// A file that does not end with a line end was cut off; its last line is kept when whole, since its
// key reads as the same text either way.
struct Readable {
    std::string text;    // what the parser is given, when not `whole` (else the file as it is)
    bool whole = true;   // nothing was left out or changed
    std::string damage;  // the first fault found, for the log
};

Readable readable(const std::string& data) {
    Readable out;
    std::string_view rest(data);
    size_t number = 0;
    size_t lineStart = 0;
    // Only the first fault is told, with its line's number. Until then nothing is copied: the lines
    // before it stand as they are (a byte-order mark, the parser's to take, with them).
    const auto fault = [&](const char* what) {
        if (!out.whole) return;
        out.damage = std::string(what) + " in line " + std::to_string(number);
        out.whole = false;
        out.text.assign(data, 0, lineStart);
        if (!out.text.empty() && out.text.back() == '\r') out.text.push_back('\n');
    };
    bool orphaned = false;  // under a section line that was left out
    while (!rest.empty()) {
        ++number;
        lineStart = data.size() - rest.size();
        const size_t end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        const bool crlf = end != std::string_view::npos && rest.substr(end, 2) == "\r\n";
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + (crlf ? 2 : 1));
        if (end == std::string_view::npos) fault("no line end: the file is cut off");
        if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        std::string mended;
        const bool hasNul = line.find('\0') != std::string_view::npos;
        std::string_view body = trimBlanks(line);
        if (!body.empty() && body.front() == '[') {
            if (hasNul) {
                fault("a NUL byte");
                mended.assign(line);
                std::erase(mended, '\0');
                line = mended;
                body = trimBlanks(line);
            }
            const bool sound = !body.empty() && body.front() == '[' &&
                               body.find(']') != std::string_view::npos && validUtf8(line);
            if (!sound) {
                fault(validUtf8(line) ? "a section line that does not close" : "bytes that are not UTF-8");
                orphaned = true;
                continue;
            }
            orphaned = false;
        } else if (hasNul) {
            fault("a NUL byte");
            continue;
        } else if (!validUtf8(line)) {
            fault("bytes that are not UTF-8");
            continue;
        } else if (body.empty() || body.front() == ';' || body.front() == '#') {
            // blank or a comment
        } else if (body.find('=') == std::string_view::npos || body.front() == '=') {
            fault("a line that is neither a section nor a key");
            continue;
        } else if (orphaned) {
            continue;
        }
        if (out.whole) continue;
        out.text.append(line);
        out.text.push_back('\n');
    }
    return out;
}

// Parses the file's bytes into the (empty) document.
void parse(Document& doc, std::string data) {
    Readable read = readable(data);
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

// Keeps a damaged file beside it, under its name and ".bad-" and the time, before anything is saved
// over it: a hard link to the file itself, or a copy of the bytes read where links are not to be had.
// Called during the file's turn. The kept file's path, or empty when it could not be kept.
std::string keepBeside(const std::string& path, const std::string& bytes) {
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
        const int fd = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        const bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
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
    if (doc.ini.Save(data, false) < 0) return false;
    // A write that changes nothing (start-up stores several values it already holds) costs no save and no
    // disk flush, as long as the file is already the user's alone.
    struct stat st {};
    if (doc.existed && data == doc.loaded && ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600)
        return true;
    if (doc.existed && !doc.damage.empty()) {
        const std::string kept = keepBeside(path, doc.loaded);
        if (kept.empty()) {
            logWString(plat::utf8ToWide("IniStore: " + path + " could not be read whole (" + doc.damage +
                                        ") and could not be kept beside (" + std::strerror(errno) +
                                        "); not saved over, the change is lost"));
            return false;
        }
        logWString(plat::utf8ToWide("IniStore: " + path + " could not be read whole (" + doc.damage +
                                    "); kept as " + kept + ", the keys that could be read are saved"));
        doc.damage.clear();
    }
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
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
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            std::lock_guard hold(mutex_);
            kept_.erase(path);
            return false;
        }
        {
            std::lock_guard hold(mutex_);
            auto kept = kept_.find(path);
            if (kept != kept_.end() && kept->second.identity == Identity::of(st))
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
            logWString(plat::utf8ToWide("IniStore: " + path + " could not be read whole (" + doc->damage +
                                        "); the keys that could be read are used, the file is kept"));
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
        struct stat st {};
        const bool exists = ::stat(path.c_str(), &st) == 0;
        {
            std::lock_guard hold(mutex_);
            auto kept = kept_.find(path);
            if (kept != kept_.end()) {
                auto entry = std::move(kept->second);
                kept_.erase(kept);
                if (exists && entry.identity == Identity::of(st)) return std::move(entry.doc);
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

    // Loads the file and answers the identity of what was read; false when it could not be opened.
    // File times move in clock ticks of a few milliseconds: a file changed in the tick in which it was
    // read may change again, in place and to the same size, with the same time. Such a read is racy:
    // it is not kept, and the next read parses the file again.
    static bool loadKnown(Document& doc, const std::string& path, Identity& identity, bool& racy) {
        timespec started{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &started);
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        struct stat st {};
        const bool known = ::fstat(fileno(f), &st) == 0;
        std::string data;
        if (known && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
        std::fclose(f);
        parse(doc, std::move(data));
        identity = Identity::of(st);
        racy = identity.modifiedNs >= static_cast<int64_t>(started.tv_sec) * 1000000000 + started.tv_nsec;
        return known;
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
