// Observers and record makers shared by the library suites.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CVMusic.h"
#include "CVMusicLocalDelegate.h"

// Records every report of the local library with the thread it arrived on.
class RecordingLocalDelegate : public CVMusicLocalDelegate {
public:
    struct Report {
        int operation;
        std::vector<CVMusic*> musics;
        std::thread::id thread;
    };
    // The lock lets reports arrive on a thread other than the one reading them; the thread id is
    // taken here, inside the call.
    void onLocalMusicsChanged(int operation, std::vector<CVMusic*> musics) override {
        std::lock_guard guard(mutex_);
        reports_.push_back({operation, std::move(musics), std::this_thread::get_id()});
    }
    // Returns a copy, so a test can walk it while more reports come in. Only the record pointers
    // are copied, not the records.
    std::vector<Report> reports() {
        std::lock_guard guard(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::vector<Report> reports_;
};

// autoId is left unset; tests that look a record up by local id must set it first.
inline CVMusic* localRecord(const std::string& path, const std::string& songId = "") {
    auto* music = new CVMusic(songId);
    music->localPath = path;
    music->songName = "name of " + path;
    music->singers = "Singer";
    music->length = 215000;
    return music;
}

// Sets neither songStatus nor listenFiles, so tests can tell merged server data from what was
// cached.
inline CVMusic* remoteRecord(const std::string& songId, const std::string& name = "Song") {
    auto* music = new CVMusic(songId);
    music->songName = name;
    music->albumName = "Album";
    music->artistId = "a" + songId;
    music->length = 180000;
    music->setQualities({"h", "l"});
    return music;
}
