// The most a transfer of the program may bring, stated in one place: the largest plain HTTP reply body
// the client keeps in memory or in a picture file, after decoding (gzip), and the largest song file a
// download writes, which is also the largest file a page may download (web/browser/PageDownloads). A
// reply over its limit fails with a clear error instead of filling memory or the disk.
//
// Settings ("network" section of corvo_setting.ini), read once on first use: "maxReplyBytes" for plain
// replies (lyrics, non-picture downloads), default 64 MiB; "maxPictureBytes" for pictures (downloaded,
// and covers taken from songs' tags), default 8 MiB; "maxSongBytes", the ceiling of a song file and of
// a page's download, default 2 GiB less one byte (the longest partial a download can continue: its range
// offset is 32-bit). A value that is not a positive whole number keeps the default.
#pragma once

#include <cstdint>

struct ReplyLimits {
    static constexpr int64_t kDefaultPlain = int64_t{64} << 20;
    static constexpr int64_t kDefaultPicture = int64_t{8} << 20;
    static constexpr int64_t kDefaultSong = (int64_t{2} << 30) - 1;
    // A song whose record gives its length announces its size with it: no file of it holds more than
    // this for each second (above 24-bit 192 kHz stereo PCM, 1 152 000, and DSD128 stereo, 1 411 200),
    // plus this for its tags and pictures.
    static constexpr int64_t kSongBytesPerSecond = 2'000'000;
    static constexpr int64_t kSongExtraBytes = int64_t{32} << 20;

    int64_t plain = kDefaultPlain;
    int64_t picture = kDefaultPicture;
    int64_t song = kDefaultSong;
};

// Any thread.
ReplyLimits replyLimits();
// Tests: replaces the limits for the rest of the run (values below 1 keep the present ones).
void setReplyLimits(const ReplyLimits& limits);
// The most bytes a song file may hold: by its length in milliseconds as its record gives it (at most the
// ceiling), the ceiling when the record gives none (0 or less).
int64_t songFileBound(int64_t lengthMs);
