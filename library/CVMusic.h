// The song record every part of the client passes around: a catalogue song from the service's JSON,
// a row of the local database, a downloaded song or an imported local file.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "CVListenFile.h"
#include "CVLyricInfo.h"
#include "CVPurview.h"

// Fields are public and read and written directly. A record has no lock: holders that share one across
// threads order their accesses. Copies share the lyric information; everything else is copied.
class CVMusic {
public:
    enum Purpose { kListen = 1, kDownload = 2 };
    // The service's status that makes a song unusable for every purpose.
    static constexpr int32_t kStatusUnusable = 7;

    CVMusic() = default;
    explicit CVMusic(std::string songId);
    // A service song object. Anything that is not an object gives a record at its defaults; missing
    // members leave their fields at the defaults and members of another type read as empty, 0 or false.
    explicit CVMusic(const rapidjson::Value& json);
    CVMusic(const CVMusic&) = default;
    CVMusic& operator=(const CVMusic&) = default;
    virtual ~CVMusic() = default;

    std::string getSongId() const { return songId; }
    std::string getSongName() const { return songName; }
    std::string getAlbumName() const { return albumName; }
    std::string getAlbumLogoS() const { return albumLogoS; }
    std::string getSingers() const { return singers; }
    int32_t getLength() const { return static_cast<int32_t>(static_cast<uint32_t>(length)); }

    // A record the library can name: it has a service song id.
    bool isValid() const { return !songId.empty(); }
    bool isLocal() const { return autoId > 0; }
    // The local file has gone: the song plays from the service again.
    void clearLocalFile();

    CVListenFile* getListenFile(const std::string& code);
    // The listen files of the code and every lower quality, best first; empty for an unknown code.
    std::vector<CVListenFile*> getListenFilesFrom(const std::string& code);
    // The best quality at or below the code that the song has; empty when none or for an unknown code.
    // Reads `qualities`, so it also works on records rebuilt from the database.
    std::string getAvailableQuality(const std::string& code) const;
    // Codes whose entry is true, in ascending text order.
    std::vector<std::string> getQualities() const;
    void setQualities(const std::vector<std::string>& codes);
    // Takes the server-side part of the other record (qualities, listen files, permissions, lyric
    // information, status) and clears `expired`; names, pictures, the local file and id stay.
    void copyRemoteInfo(const CVMusic& other);
    // May the song be used for the purpose at the quality (or, with orLower, at a lower one)?
    // outFile, when given, receives the listen file looked at last. May set `expired`.
    bool checkPurview(int32_t purpose, const std::string& quality, bool orLower,
                      CVListenFile** outFile = nullptr);

    int32_t songStatus = 0;
    std::string songId;
    std::string songName;
    std::string albumId;
    std::string albumName;
    std::string artistId;
    std::string artistName;
    std::string artistLogo;
    std::string albumLogo;
    std::string albumLogoS;  // for an imported file: the path of the cover taken from its tags
    std::string singers;
    std::string lyricFile;
    int64_t length = 0;                     // ms
    std::map<std::string, bool> qualities;  // an entry counts only when true
    std::shared_ptr<CVLyricInfo> lyricInfo;
    std::vector<CVListenFile> listenFiles;  // in the service's order
    std::unordered_map<std::string, CVPurviewRole> purviewRoles;
    std::string localPath;
    int32_t autoId = 0;  // local audio id; > 0 marks a local audio record
    bool expired = false;
};
