// Limits of plain HTTP reply bodies and song files.
#include "ReplyLimits.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string>

#include "IniStore.h"

namespace {

constexpr const char* kSection = "network";

int64_t setting(const char* key, int64_t fallback) {
    const std::string text = IniStore::getSettingString(kSection, key, "");
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a positive number: a missing setting (empty text), "64MB", or a value
    // too large for 64 bits gives the fallback.
    return error == std::errc() && end == text.data() + text.size() && value > 0 ? value : fallback;
}

std::mutex& limitsLock() {
    static std::mutex lock;
    return lock;
}

// Call with limitsLock held. Reports whether an earlier call was made and marks the limits as
// read, so only the very first caller sees loaded as false.
ReplyLimits& stored(bool& loaded) {
    static ReplyLimits limits;
    static bool read = false;
    loaded = read;
    read = true;
    return limits;
}

}  // namespace

ReplyLimits replyLimits() {
    std::lock_guard hold(limitsLock());
    bool loaded = false;
    ReplyLimits& limits = stored(loaded);
    if (!loaded) {
        limits.plain = setting("maxReplyBytes", ReplyLimits::kDefaultPlain);
        limits.picture = setting("maxPictureBytes", ReplyLimits::kDefaultPicture);
        limits.song = setting("maxSongBytes", ReplyLimits::kDefaultSong);
    }
    return limits;
}

void setReplyLimits(const ReplyLimits& replacement) {
    std::lock_guard hold(limitsLock());
    bool loaded = false;
    // This call also counts as the first read: limits replaced before any replyLimits() call are
    // not overwritten by the settings afterwards.
    ReplyLimits& limits = stored(loaded);
    if (replacement.plain > 0) limits.plain = replacement.plain;
    if (replacement.picture > 0) limits.picture = replacement.picture;
    if (replacement.song > 0) limits.song = replacement.song;
}

int64_t songFileBound(int64_t lengthMs) {
    const int64_t ceiling = replyLimits().song;
    // A length past what any song has (or one that would overflow here) says nothing more than none.
    if (lengthMs <= 0 || lengthMs / 1000 > ceiling / ReplyLimits::kSongBytesPerSecond) return ceiling;
    // Rounds up to whole seconds: 200500 ms counts as 201 s, giving 402000000 + 33554432 =
    // 435554432 bytes.
    const int64_t seconds = (lengthMs + 999) / 1000;
    // The extra bytes can pass the ceiling: with the default one, 1073 s gives 2179554432, which
    // is cut to 2147483647.
    return std::min(ceiling, seconds * ReplyLimits::kSongBytesPerSecond + ReplyLimits::kSongExtraBytes);
}
