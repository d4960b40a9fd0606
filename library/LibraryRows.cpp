// Song records to database rows and back: the song_info and audio_info columns, by column name.
#include "LibraryRows.h"

#include <algorithm>
#include <charconv>

#include "CVDataBase.h"
#include "CVDataBaseRowSet.h"
#include "CVMusic.h"
#include "DecimalText.h"

namespace libraryrows {

namespace {

// Exact, case-sensitive match. The -1 for an absent column is what take and the two read functions
// test before they touch a row.
int find(const std::vector<std::string>& columns, const char* name) {
    const auto it = std::find(columns.begin(), columns.end(), name);
    return it == columns.end() ? -1 : static_cast<int>(it - columns.begin());
}

void appendDecimal(CVDataBaseRowSet& rows, int64_t value) {
    // The longest value, "-9223372036854775808", has 20 characters, so 24 hold any. to_chars
    // writes no terminating zero, hence the length taken from end.
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    rows.add(std::string_view(digits, error == std::errc() ? end - digits : 0));
}

// The codes the record has, joined with "," in ascending order.
void appendQualities(CVDataBaseRowSet& rows, const CVMusic& music) {
    // The value is built in place in the set's buffer, with no temporary string; endValue closes
    // it, so no other value may be added in between. Codes "a" and "c" set and "b" false give
    // "a,c".
    std::string& buffer = rows.buffer();
    bool first = true;
    for (const auto& [code, has] : music.qualities) {
        if (!has) continue;
        if (!first) buffer.push_back(',');
        buffer.append(code);
        first = false;
    }
    // Reached even when no code is set: the column then gets an empty text, and the values after
    // it keep their places.
    rows.endValue();
}

void take(std::string& field, int column, const CVDataBaseRowView& row) {
    // An absent column leaves the field as it was, while a present but empty one clears it.
    if (column >= 0) field.assign(row.text(column));
}

}  // namespace

const std::vector<std::string>& songInfoColumns() {
    // Ascending means byte order: "artistLogo" comes before "artist_id" because 'L' sorts before
    // '_'. appendSongInfo follows this order by position.
    static const std::vector<std::string> columns = {"album_id",   "album_logo", "album_logoS", "album_name",
                                                     "artistLogo", "artist_id",  "artist_name", "length",
                                                     "qualitys",   "singers",    "song_id",     "song_name"};
    return columns;
}

// The values carry no column names, so they must be added in exactly the order of songInfoColumns,
// one for each column. Two swapped lines would store each text under the other's column without
// any error.
void appendSongInfo(CVDataBaseRowSet& rows, const CVMusic& music) {
    rows.add(music.albumId);
    rows.add(music.albumLogo);
    rows.add(music.albumLogoS);
    rows.add(music.albumName);
    rows.add(music.artistLogo);
    rows.add(music.artistId);
    rows.add(music.artistName);
    appendDecimal(rows, music.length);
    appendQualities(rows, music);
    rows.add(music.singers);
    rows.add(music.songId);
    rows.add(music.songName);
}

// Here each text is paired with its column's name, unlike in audioInfoTexts, which gives the same
// twelve texts by position alone. The two must change together, along with audioInfoColumns.
CVDataBaseValues audioInfoValues(const CVMusic& music) {
    return {{"album_id", music.albumId},       {"album_logo", music.albumLogo},
            {"album_logoS", music.albumLogoS}, {"album_name", music.albumName},
            {"artistLogo", music.artistLogo},  {"artist_id", music.artistId},
            {"artist_name", music.artistName}, {"length", std::to_string(music.length)},
            {"local_file", music.localPath},   {"singers", music.singers},
            {"song_id", music.songId},         {"song_name", music.songName}};
}

const std::vector<std::string>& audioInfoColumns() {
    static const std::vector<std::string> columns = {"album_id",   "album_logo", "album_logoS", "album_name",
                                                     "artistLogo", "artist_id",  "artist_name", "length",
                                                     "local_file", "singers",    "song_id",     "song_name"};
    return columns;
}

// The caller provides room for twelve views. They borrow from the record and from lengthDigits, so
// both must outlive the use of the views and stay unchanged until then.
void audioInfoTexts(const CVMusic& music, std::string_view* values, char (&lengthDigits)[24]) {
    const auto [end, error] = std::to_chars(lengthDigits, lengthDigits + sizeof lengthDigits, music.length);
    values[0] = music.albumId;
    values[1] = music.albumLogo;
    values[2] = music.albumLogoS;
    values[3] = music.albumName;
    values[4] = music.artistLogo;
    values[5] = music.artistId;
    values[6] = music.artistName;
    values[7] = std::string_view(lengthDigits, error == std::errc() ? end - lengthDigits : 0);
    // Position 8 is local_file here, where a song_info row has qualitys; the other positions
    // match.
    values[8] = music.localPath;
    values[9] = music.singers;
    values[10] = music.songId;
    values[11] = music.songName;
}

// The names are looked up once, after which rows are read by position, whatever order the columns
// come in. One index type serves both tables: with the columns of audioInfoColumns, qualitys is
// -1, and with those of songInfoColumns, localFile and autoId are.
ColumnIndex::ColumnIndex(const std::vector<std::string>& columns)
    : songId(find(columns, "song_id")),
      songName(find(columns, "song_name")),
      singers(find(columns, "singers")),
      qualitys(find(columns, "qualitys")),
      length(find(columns, "length")),
      artistId(find(columns, "artist_id")),
      artistName(find(columns, "artist_name")),
      artistLogo(find(columns, "artistLogo")),
      albumId(find(columns, "album_id")),
      albumName(find(columns, "album_name")),
      albumLogo(find(columns, "album_logo")),
      albumLogoS(find(columns, "album_logoS")),
      localFile(find(columns, "local_file")),
      autoId(find(columns, "auto_id")) {}

// Fields whose columns are absent keep their values, so a record can be filled from a partial row.
// The song id is not set here, although the index holds its position.
void readSongColumns(CVMusic& music, const ColumnIndex& index, const CVDataBaseRowView& row) {
    take(music.songName, index.songName, row);
    take(music.singers, index.singers, row);
    take(music.artistId, index.artistId, row);
    take(music.artistName, index.artistName, row);
    take(music.artistLogo, index.artistLogo, row);
    take(music.albumId, index.albumId, row);
    take(music.albumName, index.albumName, row);
    take(music.albumLogo, index.albumLogo, row);
    take(music.albumLogoS, index.albumLogoS, row);
    // Stored as the 64-bit decimal, read back as a 32-bit one.
    if (index.length >= 0) music.length = parseDecimal32(row.text(index.length));
    if (index.qualitys >= 0) {
        // Emptied first, so that codes the record had before do not survive beside the stored
        // ones; an empty text leaves none.
        music.qualities.clear();
        const std::string_view codes = row.text(index.qualitys);
        for (size_t begin = 0; begin < codes.size();) {
            // find answers npos after the last comma, and min turns that into the end of the text.
            // In "a,,b" the ends are 1, 2 and 4: "a" and "b" are set, and the empty piece between
            // the commas is skipped.
            const size_t end = std::min(codes.find(',', begin), codes.size());
            if (end > begin) music.qualities[std::string(codes.substr(begin, end - begin))] = true;
            begin = end + 1;
        }
    }
}

// A LocalRecordIndex that already holds the record is not told of the change: it keeps the record
// under the earlier id and path hash.
void readLocalColumns(CVMusic& music, const ColumnIndex& index, const CVDataBaseRowView& row) {
    if (index.localFile >= 0) music.localPath.assign(row.text(index.localFile));
    if (index.autoId >= 0) music.autoId = parseDecimal32(row.text(index.autoId));
}

}  // namespace libraryrows
