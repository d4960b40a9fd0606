// What the engine binding measures of each play and the usage reports it makes of it: statistic points
// of the module "player" and custom events of the page "music".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CVPlayItem;

// One call into the usage tracker. Reports are built while the player's lock is held and sent after it
// is let go.
struct PlaybackReport {
    enum class Kind { Stat, CustomEvent, SongEvent };
    using Map = std::map<std::string, std::string>;

    Kind kind = Kind::Stat;
    std::string name;    // module (Stat) or page (CustomEvent)
    std::string detail;  // point (Stat) or event (CustomEvent)
    Map dimensions;      // the properties of a custom event
    Map measures;
    std::string url;  // SongEvent
};
using PlaybackReports = std::vector<PlaybackReport>;

// Hands the reports to the usage tracker, in order.
void sendPlaybackReports(const PlaybackReports& reports);

// The statistics state of the current play. Not locked: the player guards it with its own lock. Marks
// are tick counts (ms) read as signed 32-bit values; 0 means not set.
class PlaybackStatistics {
public:
    // A new play: no stall counted and no response seen yet.
    void beginPlay();
    // The source went to the engine: the start mark, and the play time and duration from the engine.
    void markStart(int32_t now, int64_t positionMs, int64_t durationMs);
    void markFirstResponse(int32_t now);
    void markPrepared(int32_t now);
    void markPlaying(int32_t now);
    // Buffering that begins more than 3000 ms after the start mark is a stall; before, it is the start.
    void countBuffering(int32_t now);
    // The play ends: play time and duration from the engine.
    void markEnd(int64_t positionMs, int64_t durationMs);

    // "onePlay" with playType "begin", then the song-info event of the source.
    PlaybackReports playBegun(const CVPlayItem& item, const std::string& source) const;
    // "beforePlay" success: a play started by Start alone has begun to sound.
    PlaybackReports playStarted(const CVPlayItem& item, const std::string& source) const;
    // The engine's error: "onePlay", "playing" and "beforePlay", all failed.
    PlaybackReports playFailed(const CVPlayItem& item, const std::string& source, int errorId) const;
    // stop: "onePlay" with playType "end", "playing" with error code "66", then the "playsong" event.
    PlaybackReports playEnded(const CVPlayItem& item, const std::string& source) const;
    // pause while playing: the "pause" event.
    static PlaybackReports paused(const CVPlayItem& item);
    // The engine's library or its entry point could not be bound.
    static PlaybackReports loadFailed(uint32_t systemErrorCode);

    // "s" "super_quality", "h" "high_quality", "l" "low_quality", anything else empty.
    static std::string qualityLabel(const std::string& code);
    // The host of an http(s) URL; "File" for anything else.
    static std::string urlHostOf(const std::string& source);
    // mark - start in ms; below 1 (also for a mark not set) it is 0.
    static int32_t costOf(int32_t mark, int32_t start);

    int32_t blockCount() const { return blockCount_; }
    int32_t startMark() const { return startMark_; }

private:
    PlaybackReport::Map itemDimensions(const CVPlayItem& item, const std::string& source) const;
    PlaybackReport::Map costs() const;
    PlaybackReport::Map blockTimes() const;

    int32_t blockCount_ = 0;
    int32_t startMark_ = 0;
    int32_t firstResponseMark_ = 0;
    int32_t preparedMark_ = 0;
    int32_t playingMark_ = 0;
    int64_t playTime_ = 0;  // s
    int64_t duration_ = 0;  // s
};
