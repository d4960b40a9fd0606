#include "LibraryRows.h"

#include "CVDataBase.h"
#include "CVMusic.h"
#include "DecimalText.h"
#include "TextUtils.h"

namespace libraryrows {

CVDataBaseValues songInfoValues(const CVMusic& music) {
    return {{"album_id", music.albumId},
            {"album_logo", music.albumLogo},
            {"album_logoS", music.albumLogoS},
            {"album_name", music.albumName},
            {"artistLogo", music.artistLogo},
            {"artist_id", music.artistId},
            {"artist_name", music.artistName},
            {"length", std::to_string(music.length)},
            {"qualitys", joinStrings(music.getQualities(), ',')},
            {"singers", music.singers},
            {"song_id", music.songId},
            {"song_name", music.songName}};
}

CVDataBaseValues audioInfoValues(const CVMusic& music) {
    return {{"album_id", music.albumId},       {"album_logo", music.albumLogo},
            {"album_logoS", music.albumLogoS}, {"album_name", music.albumName},
            {"artistLogo", music.artistLogo},  {"artist_id", music.artistId},
            {"artist_name", music.artistName}, {"length", std::to_string(music.length)},
            {"local_file", music.localPath},   {"singers", music.singers},
            {"song_id", music.songId},         {"song_name", music.songName}};
}

ColumnIndex::ColumnIndex(const CVDataBaseResult& result)
    : songId(result.indexOf("song_id")),
      songName(result.indexOf("song_name")),
      singers(result.indexOf("singers")),
      qualitys(result.indexOf("qualitys")),
      length(result.indexOf("length")),
      artistId(result.indexOf("artist_id")),
      artistName(result.indexOf("artist_name")),
      artistLogo(result.indexOf("artistLogo")),
      albumId(result.indexOf("album_id")),
      albumName(result.indexOf("album_name")),
      albumLogo(result.indexOf("album_logo")),
      albumLogoS(result.indexOf("album_logoS")),
      localFile(result.indexOf("local_file")),
      autoId(result.indexOf("auto_id")) {}

namespace {

// Moves the column's text into the field; a missing column leaves the field alone.
void take(std::string& field, int column, std::vector<std::string>& row) {
    if (column >= 0) field = std::move(row[column]);
}

}  // namespace

void readSongColumns(CVMusic& music, const ColumnIndex& index, std::vector<std::string>& row) {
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
    if (index.length >= 0) music.length = parseDecimal32(row[index.length]);
    if (index.qualitys >= 0) {
        std::vector<std::string> codes = splitString(row[index.qualitys], ',');
        std::erase(codes, std::string());
        music.setQualities(codes);
    }
}

void readLocalColumns(CVMusic& music, const ColumnIndex& index, const std::vector<std::string>& row) {
    if (index.localFile >= 0) music.localPath = row[index.localFile];
    if (index.autoId >= 0) music.autoId = parseDecimal32(row[index.autoId]);
}

}  // namespace libraryrows
