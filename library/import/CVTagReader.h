// Reads and writes the tags of one local audio file through TagLib: title, artist, album, length and
// the embedded cover for an imported file, the three texts for a downloaded one. Made for one file,
// used once, then dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CVMusic;

namespace TagLib {
class FileRef;
class IOStream;
}  // namespace TagLib

// Texts leave and enter as UTF-8. Tags store text as their format says; only the 8-bit texts of ID3
// tags (ID3v1, and ID3v2 frames marked Latin-1) are read as the ANSI code page, which is how older
// taggers stored local text; everything written goes in as Unicode (ID3v2 frames in UTF-16). Readers
// on different files may work on different threads at once.
class CVTagReader {
public:
    // ReadOnly reads the file through a stream of its own that fetches large blocks (a tag reader jumps
    // between the head and the tail in many small reads); it cannot write tags.
    enum class Access { ReadWrite, ReadOnly };

    // Opens the file; the reader is usable whether or not that worked (its answers are then empty).
    // extension: the kind of file to take it for when its name does not say (a download's ".part" file,
    // written before it gets its name); empty to go by the name.
    explicit CVTagReader(std::wstring path, Access access = Access::ReadWrite, std::string extension = {});
    // ReadOnly, through the descriptor the caller has open on the file at path (the reader reads its own
    // duplicate, by position, so the caller's file offset stays where it was): a caller that also copies
    // the file opens it once.
    CVTagReader(std::wstring path, int descriptor);
    ~CVTagReader();

    CVTagReader(const CVTagReader&) = delete;
    CVTagReader& operator=(const CVTagReader&) = delete;

    // 0 when the file opened with audio properties and a tag, else -1 (and nothing is held).
    int open();
    void close();
    bool isOpen() const { return file_ != nullptr; }

    std::string getTitle() const;
    std::string getArtist() const;
    std::string getAlbum() const;
    // Whole seconds, in milliseconds; 0 when nothing is open.
    int32_t getDuration() const;
    // The bytes of the first embedded picture, as stored, by the kind of file: MPEG (the ID3v2 tag's first
    // "APIC", else its APEv2 tag's "Cover Art (Front)"), WAV (ID3v2 "APIC"), MP4 ("covr"), FLAC (the
    // first picture block), APE (APEv2 "Cover Art (Front)"), ASF ("WM/Picture"); empty for other kinds or
    // when there is none.
    std::vector<char> getCoverData() const;

    // The record's texts and length from the tags; a cover is saved into the cover folder under a name
    // of its own ("<ms>.jpg", then "<ms>-1.jpg" ...) and named in albumLogoS. Closes the file.
    CVMusic& toMusic(CVMusic& out);
    // As toMusic, but the cover's bytes are handed back instead of saved (albumLogoS stays empty), so
    // that the caller saves them with saveCover only once it keeps the record. Closes the file.
    CVMusic& toMusicKeepingCover(CVMusic& out, std::vector<char>& cover);
    // Saves a cover into the cover folder under a name of its own; the path to put in albumLogoS (the
    // first candidate when nothing could be saved, which is logged with the song's path). A cover larger
    // than a picture may be (ReplyLimits) is not kept: empty, and the song shows the default picture.
    static std::string saveCover(const std::vector<char>& cover, const std::wstring& songPath);
    // Writes the record's non-empty title, artist and album into the file and closes it; false when
    // nothing was open or the save failed (the file is then as it was).
    bool writeTags(const CVMusic& record);

    void setTitle(const std::string& text);
    void setArtist(const std::string& text);
    void setAlbum(const std::string& text);

private:
    std::wstring path_;
    Access access_;
    std::string extension_;
    int descriptor_ = -1;                       // the caller's, when given
    std::unique_ptr<TagLib::IOStream> stream_;  // ReadOnly: what file_ reads; goes after it
    std::unique_ptr<TagLib::FileRef> file_;
};
