// How song records are stored: the song_info and audio_info columns of a record and back.
#pragma once

#include <string>
#include <vector>

#include "CVDataBaseTable.h"

class CVMusic;
struct CVDataBaseResult;

namespace libraryrows {

inline constexpr char kSongInfo[] = "song_info";
inline constexpr char kAudioInfo[] = "audio_info";

// A record's song_info row (without listen files, permissions, lyric or status), columns in order.
CVDataBaseValues songInfoValues(const CVMusic& music);
// A new local record's audio_info row; auto_id comes from the database and item_id is never written.
CVDataBaseValues audioInfoValues(const CVMusic& music);

// Positions of the columns of a query result that a record is read from (-1: absent).
struct ColumnIndex {
    explicit ColumnIndex(const CVDataBaseResult& result);
    int songId, songName, singers, qualitys, length, artistId, artistName, artistLogo, albumId, albumName,
        albumLogo, albumLogoS, localFile, autoId;
};

// Reads the descriptive columns present in the row (and qualitys, local_file, auto_id when present).
void readSongColumns(CVMusic& music, const ColumnIndex& index, std::vector<std::string>& row);
void readLocalColumns(CVMusic& music, const ColumnIndex& index, const std::vector<std::string>& row);

}  // namespace libraryrows
