// How song records are stored: the song_info and audio_info columns of a record and back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "CVDataBaseTable.h"

class CVMusic;
class CVDataBaseRowSet;
class CVDataBaseRowView;

namespace libraryrows {

inline constexpr char kSongInfo[] = "song_info";
inline constexpr char kAudioInfo[] = "audio_info";

// The song_info columns a record is stored under, in ascending order.
const std::vector<std::string>& songInfoColumns();
// Appends a record's song_info row (without listen files, permissions, lyric or status) to the set.
void appendSongInfo(CVDataBaseRowSet& rows, const CVMusic& music);
// A new local record's audio_info row; auto_id comes from the database and item_id is never written.
CVDataBaseValues audioInfoValues(const CVMusic& music);
// The audio_info columns a new local record is stored under, in ascending order (those of
// audioInfoValues), and the record's row appended to a set of them.
const std::vector<std::string>& audioInfoColumns();
// Writes the record's audio_info texts in that order; length's digits go into the buffer.
void audioInfoTexts(const CVMusic& music, std::string_view* values, char (&lengthDigits)[24]);

// Positions of the columns a record is read from (-1: absent).
struct ColumnIndex {
    explicit ColumnIndex(const std::vector<std::string>& columns);
    int songId, songName, singers, qualitys, length, artistId, artistName, artistLogo, albumId, albumName,
        albumLogo, albumLogoS, localFile, autoId;
};

// Reads the descriptive columns present in the row (and qualitys when present).
void readSongColumns(CVMusic& music, const ColumnIndex& index, const CVDataBaseRowView& row);
// Reads local_file and auto_id.
void readLocalColumns(CVMusic& music, const ColumnIndex& index, const CVDataBaseRowView& row);

}  // namespace libraryrows
