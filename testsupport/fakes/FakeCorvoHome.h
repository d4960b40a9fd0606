// The hot-key actions of the main window, recorded by name in call order ("toggleFavorite",
// "showDesktopLyric(1)", ...), and in the same list the playback keys the settings hand to the player
// ("playOrPause", "playNext", ...) while the fake lives. Any thread.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CVSettingsCache.h"
#include "CorvoHomeDelegate.h"

namespace fakes {

class FakeCorvoHome : public CorvoHomeDelegate {
public:
    FakeCorvoHome() {
        CVSettingsCache::setPlaybackKeys([this](PlaybackKey key) {
            static const char* const kNames[] = {"playOrPause", "playPrevious", "playNext", "volumeUp",
                                                 "volumeDown"};
            add(kNames[static_cast<int>(key)]);
        });
    }
    ~FakeCorvoHome() override { CVSettingsCache::setPlaybackKeys({}); }
    FakeCorvoHome(const FakeCorvoHome&) = delete;
    FakeCorvoHome& operator=(const FakeCorvoHome&) = delete;

    void toggleFavorite() override { add("toggleFavorite"); }
    bool showDesktopLyric(bool queryOnly) override {
        add(std::string("showDesktopLyric(") + (queryOnly ? "1" : "0") + ")");
        return lyricShown;
    }
    void toggleMainWindow() override { add("toggleMainWindow"); }

    std::vector<std::string> actions() {
        std::lock_guard hold(lock_);
        return actions_;
    }
    // The actions so far; the record starts again empty.
    std::vector<std::string> takeActions() {
        std::lock_guard hold(lock_);
        return std::exchange(actions_, {});
    }

    // What showDesktopLyric answers.
    bool lyricShown = false;

private:
    void add(std::string action) {
        std::lock_guard hold(lock_);
        actions_.push_back(std::move(action));
    }
    std::mutex lock_;
    std::vector<std::string> actions_;  // guarded by lock_
};

}  // namespace fakes
