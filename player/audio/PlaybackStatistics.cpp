// The play measures and the reports built from them.
#include "audio/PlaybackStatistics.h"

#include "CVTracker.h"
#include "UrlParser.h"
#include "audio/CVPlayItem.h"

namespace {

// Keeps the tick marks, stall count and seconds of one play and turns them into usage reports. The
// mark calls write this state as the play moves on; the report builders only read it and return
// lists, which sendPlaybackReports later passes to the tracker. A value must therefore be marked
// before the builder that reports it runs. Reports of one song share a common set of dimensions,
// to which each builder adds the fields of its own point.
constexpr int32_t kStallAfterMs = 3000;

PlaybackReport stat(const std::string& point, PlaybackReport::Map dimensions, PlaybackReport::Map measures) {
    PlaybackReport report;
    report.kind = PlaybackReport::Kind::Stat;
    report.name = "player";
    report.detail = point;
    report.dimensions = std::move(dimensions);
    report.measures = std::move(measures);
    return report;
}

// A custom event has no measures; its properties travel in the dimensions field, which is what the
// tracker call for this kind passes on.
PlaybackReport musicEvent(const std::string& event, PlaybackReport::Map properties) {
    PlaybackReport report;
    report.kind = PlaybackReport::Kind::CustomEvent;
    report.name = "music";
    report.detail = event;
    report.dimensions = std::move(properties);
    return report;
}

// Play time and duration in whole seconds, as the engine's unsigned milliseconds give them.
int64_t wholeSeconds(int64_t ms) { return static_cast<int64_t>(static_cast<uint64_t>(ms) / 1000u); }

// Only the custom events replace a missing id with "0"; the statistic points send it empty.
std::string songIdOrZero(const CVPlayItem& item) { return item.songId.empty() ? "0" : item.songId; }

}  // namespace

void sendPlaybackReports(const PlaybackReports& reports) {
    // An empty list returns before the tracker is asked for.
    if (reports.empty()) return;
    CVTracker* tracker = CVTracker::getInstance();
    for (const PlaybackReport& report : reports) {
        switch (report.kind) {
            case PlaybackReport::Kind::Stat:
                tracker->commitStat(report.name, report.detail, report.dimensions, report.measures);
                break;
            case PlaybackReport::Kind::CustomEvent:
                tracker->trackCustomEvent(report.name, report.detail, report.dimensions);
                break;
            case PlaybackReport::Kind::SongEvent:
                tracker->trackSongEvent(report.url, false);
                break;
        }
    }
}

// The start mark, play time and duration keep the previous play's values until markStart replaces
// them.
void PlaybackStatistics::beginPlay() {
    blockCount_ = 0;
    firstResponseMark_ = 0;
    preparedMark_ = 0;
    playingMark_ = 0;
}

void PlaybackStatistics::markStart(int32_t now, int64_t positionMs, int64_t durationMs) {
    startMark_ = now;
    // Division drops the remainder: 61999 ms is stored as 61 s.
    playTime_ = wholeSeconds(positionMs);
    duration_ = wholeSeconds(durationMs);
}

void PlaybackStatistics::markFirstResponse(int32_t now) {
    // The first call of a play wins, so a repeated notification does not move the mark; beginPlay
    // opens it again.
    if (firstResponseMark_ <= 0) firstResponseMark_ = now;
}

void PlaybackStatistics::markPrepared(int32_t now) {
    if (startMark_ >= 0 && preparedMark_ <= 0) preparedMark_ = now;
}

void PlaybackStatistics::markPlaying(int32_t now) {
    if (playingMark_ <= 0) playingMark_ = now;
}

void PlaybackStatistics::countBuffering(int32_t now) {
    // The unsigned difference stays right when the tick count wraps: a start mark of -296 and a
    // now of 3704 give 4000, which counts as a stall. Exactly 3000 does not.
    const uint32_t since = static_cast<uint32_t>(now) - static_cast<uint32_t>(startMark_);
    if (since > static_cast<uint32_t>(kStallAfterMs)) ++blockCount_;
}

// Overwrites the seconds markStart stored, so the begin report carries the position at the start
// and the end report the position at the end.
void PlaybackStatistics::markEnd(int64_t positionMs, int64_t durationMs) {
    playTime_ = wholeSeconds(positionMs);
    duration_ = wholeSeconds(durationMs);
}

std::string PlaybackStatistics::qualityLabel(const std::string& code) {
    if (code == "s") return "super_quality";
    if (code == "h") return "high_quality";
    if (code == "l") return "low_quality";
    return {};
}

// A streamed song played from its cache file reports "File" too, since its source is then a path.
std::string PlaybackStatistics::urlHostOf(const std::string& source) {
    UrlParser url(source);
    url.parse();
    return url.scheme == "http" || url.scheme == "https" ? url.host : "File";
}

int32_t PlaybackStatistics::costOf(int32_t mark, int32_t start) {
    // Subtracting as unsigned avoids signed overflow. Start 5000 and mark 5420 give 420; a mark
    // still 0 gives -5000, which becomes 0.
    const int32_t cost = static_cast<int32_t>(static_cast<uint32_t>(mark) - static_cast<uint32_t>(start));
    return cost < 1 ? 0 : cost;
}

PlaybackReport::Map PlaybackStatistics::itemDimensions(const CVPlayItem& item,
                                                       const std::string& source) const {
    return {{"fileSize", std::to_string(item.length)},
            {"urlHost", urlHostOf(source)},
            {"offline", item.fromFile ? "1" : "0"},
            {"songId", item.songId},
            {"quality", qualityLabel(item.quality)}};
}

// The three costs count from the same start mark, so they overlap and must not be added up: start
// 1000 with marks 1200, 1500 and 1600 gives 200, 500 and 600.
PlaybackReport::Map PlaybackStatistics::costs() const {
    return {{"httpHeadCost", std::to_string(costOf(firstResponseMark_, startMark_))},
            {"prepareCost", std::to_string(costOf(preparedMark_, startMark_))},
            {"startPlayCost", std::to_string(costOf(playingMark_, startMark_))}};
}

PlaybackReport::Map PlaybackStatistics::blockTimes() const {
    return {{"blockTimes", std::to_string(blockCount_)}};
}

PlaybackReports PlaybackStatistics::playBegun(const CVPlayItem& item, const std::string& source) const {
    PlaybackReport::Map dimensions = itemDimensions(item, source);
    dimensions["playTime"] = std::to_string(playTime_);
    dimensions["duration"] = std::to_string(duration_);
    dimensions["playType"] = "begin";
    PlaybackReport song;
    song.kind = PlaybackReport::Kind::SongEvent;
    song.url = source;
    // The order in the list is the order of sending.
    return {stat("onePlay", std::move(dimensions), blockTimes()), std::move(song)};
}

PlaybackReports PlaybackStatistics::playStarted(const CVPlayItem& item, const std::string& source) const {
    PlaybackReport::Map dimensions = itemDimensions(item, source);
    dimensions["isSuccess"] = "success";
    return {stat("beforePlay", std::move(dimensions), costs())};
}

PlaybackReports PlaybackStatistics::playFailed(const CVPlayItem& item, const std::string& source,
                                               int errorId) const {
    const std::string errorCode = std::to_string(errorId);
    PlaybackReport::Map onePlay = itemDimensions(item, source);
    onePlay["errorCode"] = errorCode;
    onePlay["playMode"] = "normal";
    onePlay["isSuccess"] = "failed";
    // This point takes a smaller set than itemDimensions gives: neither offline nor quality.
    PlaybackReport::Map playing = {{"errorCode", errorCode},
                                   {"fileSize", std::to_string(item.length)},
                                   {"isSuccess", "failed"},
                                   {"urlHost", urlHostOf(source)},
                                   {"songId", item.songId}};
    // Built from the item again, not copied from onePlay, because that map also holds playMode,
    // which this point leaves out.
    PlaybackReport::Map beforePlay = itemDimensions(item, source);
    beforePlay["errorCode"] = errorCode;
    beforePlay["isSuccess"] = "failed";
    return {stat("onePlay", std::move(onePlay), costs()), stat("playing", std::move(playing), blockTimes()),
            stat("beforePlay", std::move(beforePlay), costs())};
}

// Needs markEnd first; otherwise the play time sent is still the one from the start of the play.
PlaybackReports PlaybackStatistics::playEnded(const CVPlayItem& item, const std::string& source) const {
    PlaybackReport::Map onePlay = itemDimensions(item, source);
    onePlay["playTime"] = std::to_string(playTime_);
    onePlay["duration"] = std::to_string(duration_);
    onePlay["playType"] = "end";
    PlaybackReport::Map playing = {{"errorCode", "66"},
                                   {"fileSize", std::to_string(item.length)},
                                   {"isSuccess", "success"},
                                   {"urlHost", urlHostOf(source)},
                                   {"songId", item.songId}};
    // Here is_online follows the song id, while offline in itemDimensions follows fromFile. A
    // streamed song played from its cache file thus sends offline "1" in onePlay and is_online "1"
    // here.
    PlaybackReport::Map song = {
        {"prev_songid", songIdOrZero(item)},          {"prev_songname", item.songName},
        {"prev_fulltime", std::to_string(duration_)}, {"prev_playtime", std::to_string(playTime_)},
        {"quality", qualityLabel(item.quality)},      {"is_online", item.songId.empty() ? "0" : "1"}};
    return {stat("onePlay", std::move(onePlay), blockTimes()),
            stat("playing", std::move(playing), blockTimes()), musicEvent("playsong", std::move(song))};
}

PlaybackReports PlaybackStatistics::paused(const CVPlayItem& item) {
    return {musicEvent("pause", {{"songid", songIdOrZero(item)}, {"songname", item.songName}})};
}

// Needs no item and no marks, so it can be built before any song was set up. The code is sent as
// unsigned decimal text.
PlaybackReports PlaybackStatistics::loadFailed(uint32_t systemErrorCode) {
    return {musicEvent("audioplayer",
                       {{"audioplayer", "loadfail"}, {"loaderrorcode", std::to_string(systemErrorCode)}})};
}
