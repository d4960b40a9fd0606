// What the player suites share: the test thread as the main thread, the data folder in a temp folder,
// the log captured, listeners that record what reached them and on which thread, and play items.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppFolders.h"
#include "CVThreadPool.h"
#include "CVTracker.h"
#include "FileLogger.h"
#include "TempDir.h"
#include "TextUtils.h"
#include "TrackingStandInCalls.h"
#include "WinDebug.h"
#include "WinFolders.h"
#include "WinLibrary.h"
#include "WinMessages.h"
#include "audio/AudioPlayer.h"

namespace playertest {

using namespace std::chrono_literals;

// Every event with the thread it arrived on.
class EventRecorder : public AbsAudioPlayerListener {
public:
    void onAudioEvent(int code) override {
        codes.push_back(code);
        threads.insert(std::this_thread::get_id());
    }
    std::vector<int> codes;
    std::set<std::thread::id> threads;
};

// Every tick with the thread it arrived on.
class TickRecorder : public PlayerPositionListener {
public:
    void onPositionChanged(int64_t position, int duration) override {
        ticks.emplace_back(position, duration);
        threads.insert(std::this_thread::get_id());
    }
    std::vector<std::pair<int64_t, int>> ticks;
    std::set<std::thread::id> threads;
};

inline CVPlayItem streamedItem(const std::string& songId, const std::string& quality,
                               const std::string& url) {
    CVPlayItem item;
    item.quality = quality;
    item.length = 2000;
    item.source = url;
    item.key = "song-" + songId + "-" + quality;
    item.songId = songId;
    item.songName = "Song " + songId;
    return item;
}

inline CVPlayItem localItem(int autoId, const std::string& path, const std::string& songId = "") {
    CVPlayItem item;
    item.quality = "l";
    item.length = 2000;
    item.source = path;
    item.key = "audio-" + std::to_string(autoId);
    item.songId = songId;
    item.songName = "Local " + std::to_string(autoId);
    item.fromFile = true;
    return item;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// What reached the usage-tracking library beside the program (our stand-in records every call): the
// statistic points and custom events, with their property texts read back into maps.
class TrackingLog {
public:
    using Map = std::map<std::string, std::string>;
    struct Report {
        std::string kind;    // "statQuickCommit" or "customEvent"
        std::string name;    // module or page
        std::string detail;  // point or event
        Map dimensions;      // or properties
        Map measures;
    };

    // Binds the tracker (from the program folder of the moment) and forgets what was recorded so far.
    // The tracker is bound again even when an earlier test of the process bound it from another folder,
    // so its calls reach the stand-in this log reads.
    TrackingLog() {
        CVTracker::resetForTests();
        handle_ = dlopen((plat::library::programFolder() + "/libVAVidIV.so").c_str(), RTLD_NOW);
        if (!handle_) ADD_FAILURE() << "no tracking stand-in beside the program: " << dlerror();
        reset();
    }
    ~TrackingLog() {
        if (handle_) dlclose(handle_);
    }
    TrackingLog(const TrackingLog&) = delete;
    TrackingLog& operator=(const TrackingLog&) = delete;

    void reset() {
        if (handle_) control<void (*)()>("VAVidIVStandIn_Reset")();
    }
    std::vector<Report> reports() const {
        std::vector<Report> out;
        if (!handle_) return out;
        for (const std::vector<std::string>& fields : testsupport::trackingStandInCalls(handle_)) {
            if (fields[0] == "statQuickCommit" && fields.size() == 5)
                out.push_back(
                    {fields[0], fields[1], fields[2], properties(fields[3]), properties(fields[4])});
            else if (fields[0] == "customEvent" && fields.size() == 4)
                out.push_back({fields[0], fields[1], fields[2], properties(fields[3]), {}});
        }
        return out;
    }
    // The reports of one point or event ("onePlay", "playsong", ...), in order.
    std::vector<Report> named(const std::string& detail) const {
        std::vector<Report> out;
        for (Report& report : reports())
            if (report.detail == detail) out.push_back(std::move(report));
        return out;
    }
    // "point" or "event" names of every report, in order.
    std::vector<std::string> details() const {
        std::vector<std::string> out;
        for (const Report& report : reports()) out.push_back(report.detail);
        return out;
    }

private:
    template <typename Fn>
    Fn control(const char* name) const {
        return reinterpret_cast<Fn>(dlsym(handle_, name));
    }
    // key*F*value#L# ... back into a map.
    static Map properties(const std::string& text) {
        Map map;
        size_t start = 0;
        for (size_t end; (end = text.find("#L#", start)) != std::string::npos; start = end + 3) {
            const std::string entry = text.substr(start, end - start);
            const size_t mid = entry.find("*F*");
            if (mid != std::string::npos) map[entry.substr(0, mid)] = entry.substr(mid + 3);
        }
        return map;
    }

    void* handle_ = nullptr;
};

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        plat::folders::setOverride(CSIDL_APPDATA, temp.path().wstring());
        plat::debug::startCapture();
        mainThread = std::this_thread::get_id();
    }
    void TearDown() override {
        settle();  // nothing posted by this test stays queued
        plat::debug::stopCapture();
        plat::folders::reset();
    }

    static std::filesystem::path audioFolder() {
        return std::filesystem::path(wstringToUtf8(getAudioFolder()));
    }
    static std::filesystem::path tempAudioFolder() {
        return std::filesystem::path(wstringToUtf8(getTempAudioFolder()));
    }
    static std::filesystem::path cacheFile(const std::string& key) { return audioFolder() / (key + ".mp3"); }
    static std::filesystem::path tempCacheFile(const std::string& key) {
        return tempAudioFolder() / (key + ".mp3");
    }
    static size_t logged(const std::string& text) {
        size_t count = 0;
        for (const std::string& line : plat::debug::captured()) count += line.find(text) != std::string::npos;
        return count;
    }
    // Delivers everything posted, until the main thread stays idle for a while.
    static void settle() {
        int quiet = 0;
        plat::messages::pumpUntil(
            [&] {
                quiet = plat::messages::pumpPending() > 0 ? 0 : quiet + 1;
                return quiet >= 25;
            },
            5s);
    }
    static bool pumpFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        return plat::messages::pumpUntil(done, limit);
    }

    testsupport::TempDir temp;
    std::thread::id mainThread;
};

}  // namespace playertest
