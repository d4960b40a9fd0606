// The local service's songs: read from the catalogue file (songs.tsv), each with its sound file and its
// album's cover in the media folder made at build time, and written as the gateway's song records.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

namespace testsupport {

struct CatalogueSong {
    std::string songId, title, artistId, artist, albumId, album;
    int seconds = 0;
    std::string mediaFile;  // the song's file in the media folder
    std::string coverFile;  // its album's cover there
};

class Catalogue {
public:
    using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

    // The songs of the catalogue file whose sound file is in the media folder. False, with the reason,
    // when the file cannot be read or holds no such song.
    bool load(const std::string& catalogueFile, const std::string& mediaFolder, std::string& error);

    const std::vector<CatalogueSong>& songs() const { return songs_; }
    const CatalogueSong* find(const std::string& songId) const;
    // The songs whose title, artist or album hold every word of the text (ASCII letters without regard
    // to case); every song for a text of no words.
    std::vector<const CatalogueSong*> search(const std::string& text) const;

    // The song as the gateway hands it out: its files and cover under mediaBase ("https://host:port/media"),
    // free to play and download in both qualities.
    static void writeSong(Writer& writer, const CatalogueSong& song, const std::string& mediaBase);
    // {"songs":[...]} of these songs.
    static std::string songsJson(const std::vector<const CatalogueSong*>& songs,
                                 const std::string& mediaBase);

private:
    std::vector<CatalogueSong> songs_;
};

}  // namespace testsupport
