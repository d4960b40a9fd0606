// Log writer: the file stays open for appending and every line (or batch of lines a caller hands over at
// once) is one unbuffered write, so that no line waits in a buffer here when the process ends abruptly
// (opening and closing it for every line made a folder import's two lines per file cost more than
// reading the file's tags). A log removed or moved aside meanwhile is opened afresh. The lock keeps each
// line whole whichever thread writes it.
#include "FileLogger.h"

#include <SimpleIni.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "IniReadable.h"
#include "TextUtils.h"
#include "WinDebug.h"
#include "WinFiles.h"
#include "WinFolders.h"
#include "WinTime.h"
#include "WinUtf.h"

namespace {

long todayStamp() {
    const SYSTEMTIME now = plat::localTime();
    return static_cast<long>(now.wYear) * 10000 + now.wMonth * 100 + now.wDay;
}

// A stamp file holds one short line: anything far larger is not one.
constexpr size_t kLargestStampFile = 4096;

// YYYYMMDD with a month and a day that can be.
bool isDay(const char* text, long& day) {
    if (text == nullptr || std::strlen(text) != 8 || std::strspn(text, "0123456789") != 8) return false;
    day = std::strtol(text, nullptr, 10);
    const long month = day / 100 % 100, date = day % 100;
    return month >= 1 && month <= 12 && date >= 1 && date <= 31;
}

// Reads the stamp file into `ini`; `damage` says what of it could not be read, empty when it is absent
// (the first start) or whole and holds a day.
void readStampFile(const std::string& path, CSimpleIniA& ini, std::string& damage) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) damage = std::string("it cannot be opened: ") + std::strerror(errno);
        return;
    }
    struct stat st {};
    std::string data;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        damage = S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a file";
    } else {
        char buffer[kLargestStampFile + 1];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer - data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) damage = std::string("it cannot be read: ") + std::strerror(errno);
            if (n <= 0) break;
            data.append(buffer, static_cast<size_t>(n));
            if (data.size() == sizeof buffer) break;
        }
    }
    ::close(fd);
    if (!damage.empty()) return;
    if (data.size() > kLargestStampFile) {
        damage = "it is far larger than a day stamp";
        return;
    }
    const IniReadable readable = readableIni(data, nullptr);
    if (!readable.whole) damage = readable.damage;
    ini.LoadData(readable.whole ? data : readable.text);
    long day = 0;
    const char* value = ini.GetValue("LogSetting", "time", nullptr);
    if (damage.empty() && value == nullptr) damage = "it holds no day stamp";
    if (damage.empty() && !isDay(value, day)) damage = "its day stamp is no day";
}

// Keeps yesterday's log in "<log>.bak" when the stamp of the last start is not today. The stamp is written
// at every start, the first one too, so that a second start on the first day keeps that day's log.
// A stamp file that is there but cannot be read whole (damaged, a folder in its place) is said in the
// returned line (empty: nothing to say), which the caller writes into the new log; a day stamp that could
// be read in it is still used, and without one the log is moved aside as on a new day.
std::wstring rollDay(const std::wstring& logPath, const std::wstring& folder) {
    const std::string iniPath = plat::nativePath(folder + plat::kPathSeparator + L"config.ini");
    CSimpleIniA ini;
    ini.SetUnicode(true);
    std::string damage;
    readStampFile(iniPath, ini, damage);
    long stamp = 0;
    if (!isDay(ini.GetValue("LogSetting", "time", nullptr), stamp)) stamp = 0;
    const long today = todayStamp();
    std::wstring said;
    const bool moveAside = stamp != today && PathFileExistsW(logPath.c_str());
    if (!damage.empty())
        said = L"Log: the day stamp in " + plat::utf8ToWide(iniPath) + L" could not be read (" +
               plat::utf8ToWide(damage) + L"); " +
               (moveAside ? L"the log was moved aside as on a new day" : L"today's is written in its place");
    if (moveAside) {
        const std::wstring bak = logPath + L".bak";
        DeleteFileW(bak.c_str());
        CopyFileW(logPath.c_str(), bak.c_str(), 0);
        DeleteFileW(logPath.c_str());
    }
    ini.SetLongValue("LogSetting", "time", today);
    // Through a temp file and a rename, so that a crash never leaves a half-written stamp.
    std::string text;
    if (ini.Save(text) < 0) return said;
    const std::string tmp = iniPath + ".tmp";
    FILE* file = std::fopen(tmp.c_str(), "wbe");
    if (!file) return said;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) == 0 && written && std::rename(tmp.c_str(), iniPath.c_str()) == 0) return said;
    std::remove(tmp.c_str());
    return said;
}

}  // namespace

FileLogger& FileLogger::instance() {
    // Never destroyed: threads may still log while the process exits.
    static FileLogger* logger = new FileLogger;
    return *logger;
}

FileLogger::FileLogger() { InitializeCriticalSection(&lock_); }

FileLogger::~FileLogger() {
    closeFile();
    DeleteCriticalSection(&lock_);
}

void FileLogger::closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void FileLogger::open(const std::wstring& path) {
    EnterCriticalSection(&lock_);
    path_ = path;
    closeFile();
    LeaveCriticalSection(&lock_);

    const auto slash = path.rfind(plat::kPathSeparator);
    const std::wstring folder =
        slash != std::wstring::npos && slash > 0 ? path.substr(0, slash) : std::wstring();
    if (!folder.empty() && !PathFileExistsW(folder.c_str())) CreateDirectoryW(folder.c_str(), nullptr);
    if (!folder.empty() && PathFileExistsW(folder.c_str()))
        if (const std::wstring said = rollDay(path, folder); !said.empty()) write(said);
}

int FileLogger::openFile() {
    if (path_.empty()) return -1;
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || st.st_nlink == 0)) closeFile();
    if (fd_ < 0)
        fd_ = ::open(plat::nativePath(path_).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    return fd_;
}

namespace {

// "[YYYY/MM/DD hh:mm:ss] " for the current local time.
std::wstring loggerLinePrefix() {
    const SYSTEMTIME now = plat::localTime();
    wchar_t prefix[260] = {};
    std::swprintf(prefix, 260, L"[%04d/%02d/%02d %02d:%02d:%02d] ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond);
    return prefix;
}

// One write of the whole text, so that another process appending to the same file cannot split it.
void loggerWriteWhole(int fd, const std::string& bytes) {
    ssize_t written;
    do {
        written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
}

}  // namespace

void FileLogger::write(const std::wstring& message) {
    EnterCriticalSection(&lock_);
    try {
        if (openFile() >= 0)
            loggerWriteWhole(fd_, plat::wideToUtf16le(loggerLinePrefix() + message + L"\r\n"));
    } catch (const std::exception&) {
        // Logging never fails its caller; the line is lost.
    }
    LeaveCriticalSection(&lock_);
}

void FileLogger::writeLines(const std::vector<std::wstring>& messages) {
    if (messages.empty()) return;
    EnterCriticalSection(&lock_);
    try {
        if (openFile() >= 0) {
            const std::wstring prefix = loggerLinePrefix();
            size_t length = 0;
            for (const std::wstring& message : messages) length += prefix.size() + message.size() + 2;
            std::wstring text;
            text.reserve(length);
            for (const std::wstring& message : messages) text.append(prefix).append(message).append(L"\r\n");
            loggerWriteWhole(fd_, plat::wideToUtf16le(text));
        }
    } catch (const std::exception&) {
        // Logging never fails its caller; the lines are lost.
    }
    LeaveCriticalSection(&lock_);
}

namespace {

// Lines kept before the log opens: start-up finds only a few such things; past this many, the rest are
// counted, not kept.
constexpr size_t kMostHeld = 64;

}  // namespace

void FileLogger::writeOrHold(const std::wstring& message) {
    EnterCriticalSection(&lock_);
    const bool open = !path_.empty();
    if (!open) {
        try {
            if (held_.size() < kMostHeld)
                held_.push_back(loggerLinePrefix() + message + L"\r\n");
            else
                ++heldDropped_;
        } catch (const std::exception&) {
            // Logging never fails its caller; the line is lost.
        }
    }
    LeaveCriticalSection(&lock_);
    if (open) write(message);
}

void FileLogger::writeHeld() {
    EnterCriticalSection(&lock_);
    try {
        if (!held_.empty() && openFile() >= 0) {
            std::wstring text;
            for (const std::wstring& line : held_) text += line;
            if (heldDropped_ > 0)
                text += loggerLinePrefix() + std::to_wstring(heldDropped_) +
                        L" more lines said before the log was opened are left out\r\n";
            loggerWriteWhole(fd_, plat::wideToUtf16le(text));
            held_.clear();
            heldDropped_ = 0;
        }
    } catch (const std::exception&) {
        // Logging never fails its caller; the lines are lost.
    }
    LeaveCriticalSection(&lock_);
}

void FileLogger::close() {
    EnterCriticalSection(&lock_);
    path_.clear();
    closeFile();
    held_.clear();
    heldDropped_ = 0;
    LeaveCriticalSection(&lock_);
}

bool FileLogger::isOpen() {
    EnterCriticalSection(&lock_);
    const bool open = !path_.empty();
    LeaveCriticalSection(&lock_);
    return open;
}

void logWString(const std::wstring& message) {
    FileLogger::instance().write(message);
    try {
        std::wstring debug = message;
        if (debug.empty() || debug.back() != L'\n') debug.push_back(L'\n');
        OutputDebugStringW(debug.c_str());
    } catch (const std::exception&) {
    }
}

void logWStringOnceOpen(const std::wstring& message) {
    FileLogger::instance().writeOrHold(message);
    try {
        std::wstring debug = message;
        if (debug.empty() || debug.back() != L'\n') debug.push_back(L'\n');
        OutputDebugStringW(debug.c_str());
    } catch (const std::exception&) {
    }
}

void logWStrings(const std::vector<std::wstring>& messages) {
    FileLogger::instance().writeLines(messages);
    if (!IsDebuggerPresent()) return;
    for (const std::wstring& message : messages) {
        try {
            std::wstring debug = message;
            if (debug.empty() || debug.back() != L'\n') debug.push_back(L'\n');
            OutputDebugStringW(debug.c_str());
        } catch (const std::exception&) {
        }
    }
}

void logW(const wchar_t* message) { logWString(message ? std::wstring(message) : std::wstring()); }

void logString(const std::string& message) { logWString(ansiToWString(utf8ToAnsi(message))); }

void logA(const char* message) { logString(message ? std::string(message) : std::string()); }
