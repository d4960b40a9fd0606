// One opened source, from setDataSourceAsync to its close: the play thread that opens, decodes and
// plays it, and the source's own state machine. The engine makes a new session for every source.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ByteSource.h"
#include "EffectRack.h"
#include "EngineOptions.h"
#include "Notifier.h"

namespace trill {

class AudioSink;

class PlaybackSession {
public:
    enum class State { Preparing, Prepared, Started, Paused, Completed, Error };

    // What the session shares with its engine; everything outlives the session.
    struct Context {
        Notifier& notifier;
        uint64_t generation;
        std::atomic<int64_t>& positionMs;
        std::atomic<int>& durationMs;
        std::atomic<int>& volumeLeft;
        std::atomic<int>& volumeRight;
        const EffectRack& effects;
        const EngineOptions& options;
        std::function<void(const std::string&)> outputOpened;
    };

    // cachePath: where a network source's bytes go (empty: nowhere that lasts).
    PlaybackSession(Context context, std::string source, std::string cachePath);
    ~PlaybackSession();
    PlaybackSession(const PlaybackSession&) = delete;
    PlaybackSession& operator=(const PlaybackSession&) = delete;

    static bool isNetworkSource(const std::string& source);

    // Starts the play thread; it raises the preparing notifications and then 1 or 6.
    void begin();
    // Ends the play thread and the download. Raises nothing.
    void close();

    int start();
    int pause();
    int64_t seekTo(int64_t ms);
    State state() const;

private:
    void run();
    void play(class MediaDecoder& decoder, std::unique_ptr<AudioSink> sink);
    void fail(int errorId, int httpStatus);
    void failFromSource(int fallbackErrorId);
    void publishPosition(int64_t ms);
    void cacheCompleted();
    void post(int message, int first = 0, int second = 0) {
        context_.notifier.post(context_.generation, message, first, second);
    }

    Context context_;
    const std::string sourceText_;
    const bool network_;
    std::unique_ptr<ByteSource> source_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Preparing;
    int64_t pendingSeek_ = -1;
    bool cacheAnnouncePending_ = false;
    std::atomic<bool> aborted_{false};
    std::atomic<bool> responded_{false};
    bool buffering_ = false;  // touched by the play thread only
    std::thread thread_;
};

}  // namespace trill
