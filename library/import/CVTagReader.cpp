// CVTagReader on TagLib: opening, the texts with their code-page rule, the cover by file kind, the
// record of an imported file and the tags of a downloaded one.
#include "CVTagReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/tiostream.h>
#include <taglib/wavfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "AppFolders.h"
#include "CVMusic.h"
#include "FileLogger.h"
#include "FileUtils.h"
#include "NoReplaceFiles.h"
#include "ReplyLimits.h"
#include "TimeMillis.h"
#include "WinCodePage.h"
#include "WinFiles.h"
#include "WinUtf.h"

namespace {

namespace fs = std::filesystem;

// 8-bit tag text as the ANSI code page: ASCII as it is, bytes that the page cannot read as Latin-1.
TagLib::String fromAnsi(const TagLib::ByteVector& data) {
    const char* bytes = data.data();
    const size_t size = std::find(bytes, bytes + data.size(), '\0') - bytes;
    if (std::all_of(bytes, bytes + size, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return TagLib::String(std::string(bytes, size), TagLib::String::Latin1);
    const int length = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), wide.data(), length);
    if (length <= 0 || wide.find(L'\uFFFD') != std::wstring::npos)
        return TagLib::String(std::string(bytes, size), TagLib::String::Latin1);
    return TagLib::String(plat::wideToUtf8(wide), TagLib::String::UTF8);
}

class AnsiId3v1Handler : public TagLib::ID3v1::StringHandler {
public:
    TagLib::String parse(const TagLib::ByteVector& data) const override {
        return fromAnsi(data).stripWhiteSpace();
    }
};

class AnsiLatin1Handler : public TagLib::ID3v2::Latin1StringHandler {
public:
    TagLib::String parse(const TagLib::ByteVector& data) const override { return fromAnsi(data); }
};

// Once per process, before the first file is opened: TagLib reads these settings on every thread.
void installTextRules() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const AnsiId3v1Handler id3v1;
        static const AnsiLatin1Handler id3v2;
        TagLib::ID3v1::Tag::setStringHandler(&id3v1);
        TagLib::ID3v2::Tag::setLatin1StringHandler(&id3v2);
        TagLib::ID3v2::FrameFactory::instance()->setDefaultTextEncoding(TagLib::String::UTF16);
    });
}

std::string utf8(const TagLib::String& text) { return text.to8Bit(true); }

TagLib::String fromUtf8(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }

// The ID3v2 tag of a file kind that keeps one, or null.
TagLib::ID3v2::Tag* id3v2Of(TagLib::File* file) {
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) return mpeg->ID3v2Tag(true);
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) return wav->ID3v2Tag();
    return nullptr;
}

// Sets one text; in an ID3v2 tag the frame is made anew, so that it takes the factory's Unicode
// encoding instead of keeping an 8-bit one that would be read back through the code page.
void setText(TagLib::File* file, const char* frameId, void (TagLib::Tag::*set)(const TagLib::String&),
             const std::string& text) {
    if (TagLib::ID3v2::Tag* id3v2 = id3v2Of(file)) id3v2->removeFrames(frameId);
    (file->tag()->*set)(fromUtf8(text));
}

// The picture of the first attached-picture frame ("APIC"), whatever its type; empty when there is none.
TagLib::ByteVector id3v2Cover(TagLib::ID3v2::Tag* tag) {
    if (!tag) return {};
    const TagLib::ID3v2::FrameList& frames = tag->frameListMap()["APIC"];
    if (frames.isEmpty()) return {};
    auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frames.front());
    return apic ? apic->picture() : TagLib::ByteVector();
}

// The picture of an APEv2 tag's binary item "Cover Art (Front)" (the tag's keys ignore case): the file
// name it came from, ended by a NUL, then the picture's bytes. Empty when there is none.
TagLib::ByteVector apeCover(TagLib::APE::Tag* tag) {
    if (!tag) return {};
    const TagLib::APE::ItemListMap& items = tag->itemListMap();
    const auto item = items.find("COVER ART (FRONT)");
    if (item == items.end() || item->second.type() != TagLib::APE::Item::Binary) return {};
    const TagLib::ByteVector data = item->second.binaryData();
    const auto end = std::find(data.begin(), data.end(), '\0');
    if (end == data.end()) return {};
    const auto start = static_cast<unsigned int>(end - data.begin()) + 1;
    return data.mid(start);
}

// The picture of the first "WM/Picture" attribute of an ASF tag; empty when there is none.
TagLib::ByteVector asfCover(TagLib::ASF::Tag* tag) {
    if (!tag) return {};
    const TagLib::ASF::AttributeListMap& attributes = tag->attributeListMap();
    const auto pictures = attributes.find("WM/Picture");
    if (pictures == attributes.end() || pictures->second.isEmpty()) return {};
    const TagLib::ASF::Picture picture = pictures->second.front().toPicture();
    return picture.isValid() ? picture.picture() : TagLib::ByteVector();
}

// A read-only file for TagLib that reads a whole block at a time (a small file at once) with pread, and
// answers the many small reads and seeks of tag parsing from that block. A file that shrinks meanwhile
// gives short reads, which the parsers take as the end of the file.
class BlockReadStream : public TagLib::IOStream {
public:
    // shownName: the name TagLib is given (it picks the kind of file by its extension).
    BlockReadStream(const std::string& path, std::string shownName)
        : BlockReadStream(::open(path.c_str(), O_RDONLY | O_CLOEXEC), std::move(shownName)) {}
    // Reads through the descriptor, which it owns from here on (-1: nothing open).
    BlockReadStream(int fd, std::string shownName) : shownName_(std::move(shownName)), fd_(fd) {
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0) length_ = st.st_size;
    }
    ~BlockReadStream() override {
        if (fd_ >= 0) ::close(fd_);
    }

    TagLib::FileName name() const override { return shownName_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override {
        if (fd_ < 0 || length == 0 || position_ >= length_) return TagLib::ByteVector();
        const long wanted = static_cast<long>(
            std::min<unsigned long>(length, static_cast<unsigned long>(length_ - position_)));
        TagLib::ByteVector out(static_cast<unsigned int>(wanted), '\0');
        long got = 0;
        while (got < wanted) {
            const long at = position_ + got;
            if (at >= blockStart_ && at < blockStart_ + blockSize_) {
                const long n = std::min(wanted - got, blockStart_ + blockSize_ - at);
                std::memcpy(out.data() + got, block_.data() + (at - blockStart_), static_cast<size_t>(n));
                got += n;
                continue;
            }
            // A large read goes straight into the answer; a small one refills the block.
            const long rest = wanted - got;
            if (rest >= kBlock) {
                const long n = readAt(out.data() + got, rest, at);
                if (n <= 0) break;
                got += n;
            } else if (!fill(at)) {
                break;
            }
        }
        out.resize(static_cast<unsigned int>(got));
        position_ += got;
        return out;
    }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return fd_ >= 0; }
    void seek(long offset, Position p) override {
        const long base = p == Beginning ? 0 : p == Current ? position_ : length_;
        position_ = std::max(0L, base + offset);
    }
    long tell() const override { return position_; }
    long length() override { return length_; }
    void truncate(long) override {}

private:
    static constexpr long kBlock = 64 * 1024;

    long readAt(char* into, long size, long at) {
        long done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd_, into + done, static_cast<size_t>(size - done), at + done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        return done;
    }
    bool fill(long at) {
        block_.resize(kBlock);
        blockStart_ = at;
        blockSize_ = readAt(block_.data(), kBlock, at);
        if (blockSize_ > 0) return true;
        blockSize_ = 0;
        return false;
    }

    const std::string shownName_;
    int fd_ = -1;
    long length_ = 0;
    long position_ = 0;
    std::vector<char> block_;
    long blockStart_ = 0;
    long blockSize_ = 0;
};

// A file opened for reading and writing that gives TagLib another name, whose extension picks the kind
// of file: TagLib goes by the name first, and a guess from the content could take it for another kind.
class NamedFileStream : public TagLib::FileStream {
public:
    NamedFileStream(const std::string& path, std::string shownName)
        : TagLib::FileStream(path.c_str()), shownName_(std::move(shownName)) {}
    TagLib::FileName name() const override { return shownName_.c_str(); }

private:
    std::string shownName_;
};

}  // namespace

CVTagReader::CVTagReader(std::wstring path, Access access, std::string extension)
    : path_(std::move(path)), access_(access), extension_(std::move(extension)) {
    open();
}

CVTagReader::CVTagReader(std::wstring path, int descriptor)
    : path_(std::move(path)), access_(Access::ReadOnly), descriptor_(descriptor) {
    open();
}

CVTagReader::~CVTagReader() = default;

int CVTagReader::open() {
    close();
    installTextRules();
    // The stream outlives the file that reads it.
    std::unique_ptr<TagLib::IOStream> stream;
    std::unique_ptr<TagLib::FileRef> file;
    if (access_ == Access::ReadOnly) {
        const std::string path = plat::nativePath(path_);
        const std::string shown = extension_.empty() ? path : path + "." + extension_;
        if (descriptor_ >= 0)
            stream = std::make_unique<BlockReadStream>(::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0), shown);
        else
            stream = std::make_unique<BlockReadStream>(path, shown);
        if (!stream->isOpen()) return -1;
        file = std::make_unique<TagLib::FileRef>(stream.get(), true, TagLib::AudioProperties::Average);
    } else if (!extension_.empty()) {
        const std::string path = plat::nativePath(path_);
        stream = std::make_unique<NamedFileStream>(path, path + "." + extension_);
        if (!stream->isOpen()) return -1;
        file = std::make_unique<TagLib::FileRef>(stream.get(), true, TagLib::AudioProperties::Average);
    } else {
        file = std::make_unique<TagLib::FileRef>(plat::nativePath(path_).c_str(), true,
                                                 TagLib::AudioProperties::Average);
    }
    if (file->isNull() || !file->tag() || !file->audioProperties()) return -1;
    stream_ = std::move(stream);
    file_ = std::move(file);
    return 0;
}

void CVTagReader::close() {
    file_.reset();
    stream_.reset();
}

std::string CVTagReader::getTitle() const { return file_ ? utf8(file_->tag()->title()) : std::string(); }

std::string CVTagReader::getArtist() const { return file_ ? utf8(file_->tag()->artist()) : std::string(); }

std::string CVTagReader::getAlbum() const { return file_ ? utf8(file_->tag()->album()) : std::string(); }

int32_t CVTagReader::getDuration() const {
    if (!file_) return 0;
    // Whole seconds, but a song shorter than a second counts as one: its length is not "none".
    const int ms = file_->audioProperties()->lengthInMilliseconds();
    return ms > 0 && ms < 1000 ? 1000 : ms / 1000 * 1000;
}

std::vector<char> CVTagReader::getCoverData() const {
    if (!file_) return {};
    TagLib::ByteVector picture;
    TagLib::File* file = file_->file();
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        if (mpeg->hasID3v2Tag()) picture = id3v2Cover(mpeg->ID3v2Tag());
        if (picture.isEmpty() && mpeg->hasAPETag()) picture = apeCover(mpeg->APETag());
    } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        if (wav->hasID3v2Tag()) picture = id3v2Cover(wav->ID3v2Tag());
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        TagLib::MP4::Tag* tag = mp4->tag();
        if (!tag || !tag->contains("covr")) return {};
        const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
        if (covers.isEmpty()) return {};
        picture = covers.front().data();
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        const TagLib::List<TagLib::FLAC::Picture*> pictures = flac->pictureList();
        if (pictures.isEmpty()) return {};
        picture = pictures.front()->data();
    } else if (auto* ape = dynamic_cast<TagLib::APE::File*>(file)) {
        if (ape->hasAPETag()) picture = apeCover(ape->APETag());
    } else if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file)) {
        picture = asfCover(asf->tag());
    }
    return std::vector<char>(picture.begin(), picture.end());
}

CVMusic& CVTagReader::toMusic(CVMusic& out) {
    std::vector<char> cover;
    toMusicKeepingCover(out, cover);
    if (!cover.empty()) out.albumLogoS = saveCover(cover, path_);
    return out;
}

CVMusic& CVTagReader::toMusicKeepingCover(CVMusic& out, std::vector<char>& cover) {
    CVMusic music;
    music.songName = getTitle();
    music.artistName = getArtist();
    music.albumName = getAlbum();
    cover = getCoverData();
    music.length = getDuration();
    close();
    out = music;
    return out;
}

namespace {

// The last cover name given in this process: its folder, its millisecond and its number. A folder
// import saves many covers in one millisecond; the next one there starts at the number after, instead
// of trying every name taken before it.
struct LastCoverName {
    std::mutex mutex;
    fs::path folder;
    std::string stamp;
    int number = 0;
};

LastCoverName& lastCoverName() {
    // Never destroyed: an import thread may still be writing covers while the process ends.
    static auto& last = *new LastCoverName;
    return last;
}

}  // namespace

std::string CVTagReader::saveCover(const std::vector<char>& cover, const std::wstring& songPath) {
    // Pictures kept for the user have one bound, wherever they come from.
    if (static_cast<int64_t>(cover.size()) > replyLimits().picture) {
        logWString(L"Cover not saved, it is larger than a picture may be: " + songPath);
        return {};
    }
    // Named by the time, whatever the picture's format; two covers in one millisecond (a folder
    // import) get names of their own instead of overwriting each other.
    const std::wstring coverFolder = getAudioCoverFolder();
    const fs::path folder(plat::nativePath(coverFolder));
    const std::string stamp = std::to_string(currentTimeMillis());
    const auto name = [&](int n) {
        std::string file = stamp;
        if (n != 0) file.append("-").append(std::to_string(n));
        return folder / file.append(".jpg");
    };
    LastCoverName& last = lastCoverName();
    int first = 0;
    {
        std::lock_guard guard(last.mutex);
        if (last.stamp == stamp && last.folder == folder) first = last.number + 1;
    }
    fs::path saved;
    // The folder is made when missing: looked for only when the write finds nowhere to go.
    fs::path temp = noreplace::writeTemp(folder, cover.data(), cover.size());
    if (temp.empty() && ensureDirectory(coverFolder))
        temp = noreplace::writeTemp(folder, cover.data(), cover.size());
    int used = first;
    if (!temp.empty())
        saved = noreplace::placeUnderFreeName(temp, [&](int n) { return name(used = first + n); });
    if (!saved.empty()) {
        std::lock_guard guard(last.mutex);
        if (last.stamp != stamp || last.folder != folder || last.number < used) {
            last.folder = folder;
            last.stamp = stamp;
            last.number = used;
        }
    }
    if (saved.empty()) logWString(L"Cover not saved: " + songPath);
    return (saved.empty() ? name(0) : saved).string();
}

bool CVTagReader::writeTags(const CVMusic& record) {
    if (!file_) return false;
    if (!record.songName.empty()) setTitle(record.songName);
    if (!record.artistName.empty()) setArtist(record.artistName);
    if (!record.albumName.empty()) setAlbum(record.albumName);
    const bool saved = file_->save();
    if (!saved) logWString(L"Tags not saved: " + path_);
    close();
    return saved;
}

void CVTagReader::setTitle(const std::string& text) {
    if (file_) setText(file_->file(), "TIT2", &TagLib::Tag::setTitle, text);
}

void CVTagReader::setArtist(const std::string& text) {
    if (file_) setText(file_->file(), "TPE1", &TagLib::Tag::setArtist, text);
}

void CVTagReader::setAlbum(const std::string& text) {
    if (file_) setText(file_->file(), "TALB", &TagLib::Tag::setAlbum, text);
}
