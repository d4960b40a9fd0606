// The largest plain HTTP reply body the client keeps in memory or in a picture file, after decoding
// (gzip). A reply over its limit fails with a clear error instead of filling memory or the disk. Song
// downloads to their file have no such limit: the disk bounds them.
//
// Settings ("network" section of corvo_setting.ini), read once on first use: "maxReplyBytes" for plain
// replies (lyrics, non-picture downloads), default 64 MiB; "maxPictureBytes" for pictures, default
// 8 MiB. A value that is not a positive whole number keeps the default.
#pragma once

#include <cstdint>

struct ReplyLimits {
    static constexpr int64_t kDefaultPlain = int64_t{64} << 20;
    static constexpr int64_t kDefaultPicture = int64_t{8} << 20;

    int64_t plain = kDefaultPlain;
    int64_t picture = kDefaultPicture;
};

// Any thread.
ReplyLimits replyLimits();
// Tests: replaces the limits for the rest of the run (values below 1 keep the present ones).
void setReplyLimits(const ReplyLimits& limits);
