// The hot-key actions of the main window, recorded by name in call order ("playOrPause",
// "showDesktopLyric(1)", ...). Any thread.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CorvoHomeDelegate.h"

namespace fakes {

class FakeCorvoHome : public CorvoHomeDelegate {
public:
    void playOrPause() override { add("playOrPause"); }
    void playNext() override { add("playNext"); }
    void playPrevious() override { add("playPrevious"); }
    void volumeUp() override { add("volumeUp"); }
    void volumeDown() override { add("volumeDown"); }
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
