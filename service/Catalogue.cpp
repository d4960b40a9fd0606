// The local service's songs (see Catalogue.h).
#include "Catalogue.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// An empty field between two tabs is kept, but a tab at the very end adds none: "a", tab, tab, "b"
// gives three fields, while "a", tab gives one.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

// The unsigned char matters: std::tolower is undefined for the negative values that bytes of UTF-8
// text have where char is signed.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The length is passed along, so the text is not cut at a zero byte.
void textField(Catalogue::Writer& writer, const char* key, const std::string& value) {
    writer.Key(key);
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

}  // namespace

// Replaces the songs held before and stops at the first malformed line. Success means at least one
// song, which callers rely on when they take the first one.
bool Catalogue::load(const std::string& catalogueFile, const std::string& mediaFolder, std::string& error) {
    songs_.clear();
    std::ifstream in(catalogueFile);
    if (!in) {
        error = "cannot read the catalogue " + catalogueFile;
        return false;
    }
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so an error names the line as an
        // editor shows it.
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = splitTabs(line);
        if (fields.size() < 7) {
            error = catalogueFile + ":" + std::to_string(lineNumber) + ": fewer than 7 fields";
            return false;
        }
        CatalogueSong song;
        song.songId = fields[0];
        song.title = fields[1];
        song.artistId = fields[2];
        song.artist = fields[3];
        song.albumId = fields[4];
        song.album = fields[5];
        // Text that does not start with a number gives 0 seconds and is no error.
        song.seconds = std::atoi(fields[6].c_str());
        // The ids name files: digits only.
        const auto digits = [](const std::string& id) {
            return !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
        };
        // Checked before the file names below are built from the ids, so no slash or dot from the
        // catalogue gets into a path.
        if (!digits(song.songId) || !digits(song.albumId) || !digits(song.artistId)) {
            error = catalogueFile + ":" + std::to_string(lineNumber) + ": an id that is not a number";
            return false;
        }
        // Song 12 of album 34 gives 12.mp3 and cover-34.png; songs of one album share the cover.
        song.mediaFile = (std::filesystem::path(mediaFolder) / (song.songId + ".mp3")).string();
        song.coverFile = (std::filesystem::path(mediaFolder) / ("cover-" + song.albumId + ".png")).string();
        // A song without its sound file is dropped without an error. A missing cover does not
        // matter here.
        if (std::filesystem::is_regular_file(song.mediaFile)) songs_.push_back(std::move(song));
    }
    if (songs_.empty()) {
        error = "no song of " + catalogueFile + " has its file in " + mediaFolder;
        return false;
    }
    return true;
}

// The pointer leads into songs_ and is good until the next load; null for an unknown id.
const CatalogueSong* Catalogue::find(const std::string& songId) const {
    for (const CatalogueSong& song : songs_)
        if (song.songId == songId) return &song;
    return nullptr;
}

// Each word may be found in a different field and inside a longer word: "blue ann" finds the title
// "Bluebird" by "Anna". With no words all_of is true, so the whole catalogue matches.
std::vector<const CatalogueSong*> Catalogue::search(const std::string& query) const {
    std::vector<std::string> words;
    std::stringstream in(lowered(query));
    for (std::string word; in >> word;) words.push_back(word);
    std::vector<const CatalogueSong*> found;
    for (const CatalogueSong& song : songs_) {
        // The spaces keep a word from matching across the end of one field and the start of the
        // next.
        const std::string haystack = lowered(song.title + " " + song.artist + " " + song.album);
        if (std::all_of(words.begin(), words.end(),
                        [&](const std::string& word) { return haystack.find(word) != std::string::npos; }))
            found.push_back(&song);
    }
    return found;
}

void Catalogue::writeSong(Writer& writer, const CatalogueSong& song, const std::string& mediaBase) {
    const std::string file = mediaBase + "/" + song.songId + ".mp3";
    const std::string cover = mediaBase + "/cover-" + song.albumId + ".png";
    writer.StartObject();
    textField(writer, "songId", song.songId);
    textField(writer, "songName", song.title);
    textField(writer, "albumId", song.albumId);
    textField(writer, "albumName", song.album);
    textField(writer, "artistId", song.artistId);
    textField(writer, "artistName", song.artist);
    // The album's cover also stands in for the artist's picture.
    textField(writer, "artistLogo", cover);
    textField(writer, "albumLogo", cover);
    textField(writer, "albumLogoS", cover);
    textField(writer, "singers", song.artist);
    writer.Key("singerVOs");
    writer.StartArray();
    writer.StartObject();
    textField(writer, "artistId", song.artistId);
    textField(writer, "artistName", song.artist);
    writer.EndObject();
    writer.EndArray();
    // Milliseconds as text: 185 seconds become "185000".
    textField(writer, "length", std::to_string(song.seconds * 1000));
    textField(writer, "songStatus", "0");
    // Both qualities are the same file: the service has one recording of each song.
    writer.Key("listenFiles");
    writer.StartArray();
    for (const char* quality : {"h", "l"}) {
        writer.StartObject();
        textField(writer, "listenFile", file);
        textField(writer, "format", "mp3");
        textField(writer, "quality", quality);
        writer.Key("expire");
        writer.Int64(4102444800000);
        writer.EndObject();
    }
    writer.EndArray();
    // The same two qualities as the files above, each with two purposes: four entries, none asking
    // for payment or membership.
    writer.Key("purviewRoleVOs");
    writer.StartArray();
    for (const char* quality : {"h", "l"}) {
        writer.StartObject();
        textField(writer, "quality", quality);
        textField(writer, "isExist", "true");
        writer.Key("operationVOs");
        writer.StartArray();
        for (const char* purpose : {"1", "2"}) {
            writer.StartObject();
            textField(writer, "purpose", purpose);
            textField(writer, "upgradeRole", "0");
            writer.Key("needPay");
            writer.Bool(false);
            writer.Key("needVip");
            writer.Bool(false);
            writer.EndObject();
        }
        writer.EndArray();
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
}

// The pointers must not be null. No songs give {"songs":[]}.
std::string Catalogue::songsJson(const std::vector<const CatalogueSong*>& songs,
                                 const std::string& mediaBase) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("songs");
    writer.StartArray();
    for (const CatalogueSong* song : songs) writeSong(writer, *song, mediaBase);
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace testsupport
