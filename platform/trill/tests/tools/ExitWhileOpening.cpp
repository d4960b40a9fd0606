// A program that drives the engine as the client does and quits while songs open: each of a few
// engines plays one song and at once opens another (each started once prepared, from the notifier
// thread), then the program exits at once, its engines never released, as the client quits with the
// engine's threads still running.
// Usage: trill_exit_while_opening <decoder library> <song> <song>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "IRBMediaPlayerObserver.h"
#include "TrillPlayer.h"

namespace {

class StartWhenPrepared : public IRBMediaPlayerObserver {
public:
    trill::TrillPlayer* engine = nullptr;
    void OnNotify(int message, int, int, int) override {
        if (message != trill::kNotifyPrepared) return;
        engine->start();
        std::lock_guard hold(mutex);
        ++prepared;
        changed.notify_all();
    }
    void OnLog(const char*) override {}
    // Waits (bounded) until a song was prepared.
    bool waitPrepared() {
        std::unique_lock hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return prepared > 0; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    int prepared = 0;
};

constexpr int kEngines = 6;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    // Never destroyed, as in the client: the engines' threads outlive main.
    StartWhenPrepared* observers[kEngines];
    trill::TrillPlayer* engines[kEngines];
    for (int i = 0; i < kEngines; ++i) {
        trill::EngineOptions options;
        options.output = "fast";
        options.codecpackLibrary = argv[1];
        observers[i] = new StartWhenPrepared;
        engines[i] = new trill::TrillPlayer(std::move(options));
        observers[i]->engine = engines[i];
        engines[i]->setObserver(observers[i]);
        engines[i]->setDataSourceAsync(argv[2], 0);
    }
    // The first songs play, their decoders open: the second songs open while the process ends.
    for (StartWhenPrepared* observer : observers)
        if (!observer->waitPrepared()) return 3;
    for (trill::TrillPlayer* engine : engines) engine->setDataSourceAsync(argv[3], 0);
    std::exit(0);
}
