// Playback commands that record each call by name ("play", "next", "seek 1500", "volume 35", "step -5",
// "mute", "unmute", "mode Random", "songs 7,8 from 1 in main with handler options requireRemote=1",
// "local songs 3,4 from 0", "play at 52", ...) and, when given real commands, pass each call on to them.
// Registers itself for its lifetime. Header-only: suites that link the player use it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "PlaybackCommands.h"

namespace testsupport {

class RecordingPlaybackCommands : public PlaybackCommands {
public:
    explicit RecordingPlaybackCommands(PlaybackCommands* passOn = nullptr) : passOn_(passOn) {
        setPlaybackCommands(this);
    }
    ~RecordingPlaybackCommands() override { setPlaybackCommands(nullptr); }
    RecordingPlaybackCommands(const RecordingPlaybackCommands&) = delete;
    RecordingPlaybackCommands& operator=(const RecordingPlaybackCommands&) = delete;

    void play() override {
        record("play", [](PlaybackCommands& c) { c.play(); });
    }
    void pause() override {
        record("pause", [](PlaybackCommands& c) { c.pause(); });
    }
    void playOrPause() override {
        record("playOrPause", [](PlaybackCommands& c) { c.playOrPause(); });
    }
    void next() override {
        record("next", [](PlaybackCommands& c) { c.next(); });
    }
    void previous() override {
        record("previous", [](PlaybackCommands& c) { c.previous(); });
    }
    void seek(int64_t ms) override {
        record("seek " + std::to_string(ms), [ms](PlaybackCommands& c) { c.seek(ms); });
    }
    // Without commands to pass on nothing takes the songs: the caller keeps (and frees) its handler.
    bool playSongs(const std::vector<std::string>& songIds, int startIndex, const wchar_t* listName,
                   CVMusicOperationHandler* handler,
                   const CVMusicPlaylistManagerBase::Options* options) override {
        std::string call = "songs " + joined(songIds) + " from " + std::to_string(startIndex);
        if (listName != nullptr) call += " in " + narrow(listName);
        if (handler != nullptr) call += " with handler";
        if (options != nullptr) {
            call += " options";
            for (const auto& [key, value] : *options)
                call += " " + narrow(key.c_str()) + "=" + narrow(value.c_str());
        }
        calls_.push_back(std::move(call));
        return passOn_ != nullptr && passOn_->playSongs(songIds, startIndex, listName, handler, options);
    }
    void playLocalSongs(const std::vector<std::string>& localIds, int startIndex) override {
        record("local songs " + joined(localIds) + " from " + std::to_string(startIndex),
               [&](PlaybackCommands& c) { c.playLocalSongs(localIds, startIndex); });
    }
    void playAt(int index) override {
        record("play at " + std::to_string(index), [index](PlaybackCommands& c) { c.playAt(index); });
    }
    void setVolume(int percent) override {
        record("volume " + std::to_string(percent), [percent](PlaybackCommands& c) { c.setVolume(percent); });
    }
    void stepVolume(int delta) override {
        record("step " + std::to_string(delta), [delta](PlaybackCommands& c) { c.stepVolume(delta); });
    }
    void setMuted(bool muted) override {
        record(muted ? "mute" : "unmute", [muted](PlaybackCommands& c) { c.setMuted(muted); });
    }
    void setMode(PlayMode mode) override {
        static const char* const kNames[] = {"Cycle", "Single", "Random"};
        mode_ = mode;
        record(std::string("mode ") + kNames[static_cast<int>(mode)],
               [mode](PlaybackCommands& c) { c.setMode(mode); });
    }
    PlayMode mode() override { return passOn_ != nullptr ? passOn_->mode() : mode_; }
    bool hasSongs() override { return passOn_ != nullptr ? passOn_->hasSongs() : songs(); }

    std::vector<std::string> take() { return std::exchange(calls_, {}); }
    const std::vector<std::string>& calls() const { return calls_; }

    // Without commands to pass on: what hasSongs answers.
    std::function<bool()> songs = [] { return true; };

private:
    static std::string joined(const std::vector<std::string>& ids) {
        std::string out;
        for (const std::string& id : ids) out += (out.empty() ? "" : ",") + id;
        return out;
    }
    // List names and option texts are ASCII.
    static std::string narrow(const wchar_t* text) {
        std::string out;
        for (; *text != L'\0'; ++text) out += static_cast<char>(*text);
        return out;
    }

    template <typename F>
    void record(std::string call, F&& f) {
        calls_.push_back(std::move(call));
        if (passOn_ != nullptr) f(*passOn_);
    }

    PlaybackCommands* passOn_;
    PlayMode mode_ = PlayMode::Cycle;
    std::vector<std::string> calls_;
};

}  // namespace testsupport
