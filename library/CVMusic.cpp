// CVMusic: reading a service song object, the quality choice and the permission check.
#include "CVMusic.h"

#include <algorithm>

#include "CVConstants.h"
#include "CVJson.h"
#include "DecimalText.h"
#include "TextUtils.h"
#include "TimeMillis.h"

namespace {

// Answers null for a missing member. RapidJSON's FindMember requires an object, so callers test
// IsObject() first. The pointer reaches into the parsed document and is good only while that
// document lives.
const rapidjson::Value* findMember(const rapidjson::Value& object, const char* key) {
    const auto member = object.FindMember(key);
    return member == object.MemberEnd() ? nullptr : &member->value;
}

// The position of the code in the order of preference, or the end for an unknown code.
auto qualityFrom(const std::string& code) {
    return std::find(SONG_QUALITY_CODES.begin(), SONG_QUALITY_CODES.end(), code);
}

// The caller must pass a JSON object. The permission flag arrives as text and is compared exactly,
// so only the lower-case word true sets isExist.
CVPurviewRole readRole(const rapidjson::Value& element) {
    CVPurviewRole role;
    role.isExist = getJsonString(element, "isExist") == "true";
    role.quality = getJsonString(element, "quality");
    const rapidjson::Value* operations = findMember(element, "operationVOs");
    // A role without an operations array is still a role: its list stays empty, and
    // CVListenFile::getUpgradeRole then answers 0, which checkPurview takes as permitted.
    if (!operations || !operations->IsArray()) return role;
    for (const rapidjson::Value& entry : operations->GetArray()) {
        CVPurviewOperation operation;
        operation.needPay = getJsonBool(entry, "needPay");
        operation.needVip = getJsonBool(entry, "needVip");
        operation.purpose = parseDecimal32(getJsonString(entry, "purpose"));
        operation.upgradeRole = parseDecimal32(getJsonString(entry, "upgradeRole"));
        role.operations.push_back(operation);
    }
    return role;
}

}  // namespace

CVMusic::CVMusic(std::string id) : songId(std::move(id)) {}

CVMusic::CVMusic(const rapidjson::Value& json) {
    // A record left at its defaults has an empty songId, so isValid() is false and
    // CVMusicLibrary::addRemoteMusics drops it instead of caching it.
    if (!json.IsObject()) return;
    songId = getJsonString(json, "songId");
    albumId = getJsonString(json, "albumId");
    artistId = getJsonString(json, "artistId");
    artistLogo = getJsonString(json, "artistLogo");
    albumLogo = getJsonString(json, "albumLogo");
    albumLogoS = getJsonString(json, "albumLogoS");
    const std::string status = getJsonString(json, "songStatus");
    if (!status.empty()) songStatus = parseDecimal32(status);
    songName = getJsonString(json, "songName");
    albumName = getJsonString(json, "albumName");
    artistName = getJsonString(json, "artistName");
    singers = getJsonString(json, "singers");

    // Several singers: the record names the first, and the artist is the entry of that first name.
    // One or none: the first entry is the artist, whatever its name.
    const std::vector<std::string> names = splitString(singers, ';');
    const rapidjson::Value* singerVOs = findMember(json, "singerVOs");
    const bool haveSingerVOs = singerVOs && singerVOs->IsArray();
    // For example, singers "A;B" becomes "A", and artistId is taken from the singerVOs entry named
    // "A". When no entry has that name, the artistId read from the song object above stays.
    if (names.size() >= 2) {
        singers = names.front();
        if (haveSingerVOs) {
            for (const rapidjson::Value& singer : singerVOs->GetArray()) {
                if (getJsonString(singer, "artistName") == names.front()) {
                    artistId = getJsonString(singer, "artistId");
                    break;
                }
            }
        }
    } else if (haveSingerVOs && !singerVOs->Empty()) {
        artistId = getJsonString((*singerVOs)[0], "artistId");
    }

    if (const rapidjson::Value* files = findMember(json, "listenFiles")) {
        qualities.clear();
        if (files->IsArray()) {
            for (const rapidjson::Value& entry : files->GetArray()) {
                if (!entry.IsObject()) continue;
                CVListenFile file;
                file.listenFile = getJsonString(entry, "listenFile");
                file.format = getJsonString(entry, "format");
                file.quality = getJsonString(entry, "quality");
                file.expire = getJsonInt64(entry, "expire");
                // Written before the move on the next line, because file.quality has no dependable
                // content once the file has been moved into the list.
                qualities[file.quality] = true;
                listenFiles.push_back(std::move(file));
            }
        }
    }

    if (const rapidjson::Value* lyric = findMember(json, "lyricInfo"); lyric && lyric->IsObject()) {
        auto info = std::make_shared<CVLyricInfo>();
        info->lyricFile = getJsonString(*lyric, "lyricFile");
        info->lyricId = getJsonString(*lyric, "lyricId");
        info->lyricType = parseDecimal32(getJsonString(*lyric, "lyricType"));
        lyricFile = info->lyricFile;
        lyricInfo = std::move(info);
    }

    length = parseDecimal64(getJsonString(json, "length"));

    // The listen file of a quality carries the last role given for it; the map keeps the first.
    const rapidjson::Value* roles = findMember(json, "purviewRoleVOs");
    // The roles must be read after the listen files: getListenFile searches listenFiles, and a
    // role handled earlier would find no file to attach to.
    if (roles && roles->IsArray()) {
        for (const rapidjson::Value& element : roles->GetArray()) {
            if (!element.IsObject()) continue;
            CVPurviewRole role = readRole(element);
            // The role is copied here, not moved, because the map entry below still needs it
            // whole.
            if (CVListenFile* file = getListenFile(role.quality)) file->purviewRole = role;
            // The key is copied out of the role before the role is moved, since a pair builds its
            // first member before its second.
            purviewRoles.emplace(role.quality, std::move(role));
        }
    }
}

// With autoId back at 0 isLocal() is false, so checkPurview stops granting listening outright and
// goes by expiry, status and upgrade roles.
void CVMusic::clearLocalFile() {
    localPath.clear();
    autoId = 0;
}

// The first file of the quality wins when the service lists it twice. The pointer reaches into
// listenFiles, so anything that replaces or grows that vector, such as copyRemoteInfo, leaves it
// dangling.
CVListenFile* CVMusic::getListenFile(const std::string& code) {
    for (CVListenFile& file : listenFiles)
        if (file.quality == code) return &file;
    return nullptr;
}

// Follows the order of SONG_QUALITY_CODES, not that of listenFiles. With codes ordered a, b, c and
// files for a and c, asking from b gives just the file of c.
std::vector<CVListenFile*> CVMusic::getListenFilesFrom(const std::string& code) {
    std::vector<CVListenFile*> files;
    for (auto it = qualityFrom(code); it != SONG_QUALITY_CODES.end(); ++it)
        if (CVListenFile* file = getListenFile(*it)) files.push_back(file);
    return files;
}

std::string CVMusic::getAvailableQuality(const std::string& code) const {
    for (auto it = qualityFrom(code); it != SONG_QUALITY_CODES.end(); ++it) {
        const auto entry = qualities.find(*it);
        // An entry stored as false counts the same as no entry, and the walk goes on to the next
        // lower quality.
        if (entry != qualities.end() && entry->second) return *it;
    }
    return {};
}

std::vector<std::string> CVMusic::getQualities() const {
    std::vector<std::string> codes;
    for (const auto& [code, has] : qualities)
        if (has) codes.push_back(code);
    return codes;
}

// Replaces the whole map but leaves listenFiles alone. A quality known only from here is reported
// by getAvailableQuality, while checkPurview still refuses it for want of a file.
void CVMusic::setQualities(const std::vector<std::string>& codes) {
    qualities.clear();
    for (const std::string& code : codes) qualities[code] = true;
}

// Clearing the flag presumes that the other record is fresh; addRemoteMusics calls this only when
// the incoming record is not expired. Pointers obtained earlier from getListenFile do not survive
// the assignment of listenFiles.
void CVMusic::copyRemoteInfo(const CVMusic& other) {
    if (&other == this) {
        expired = false;
        return;
    }
    qualities = other.qualities;
    listenFiles = other.listenFiles;
    purviewRoles = other.purviewRoles;
    lyricInfo = other.lyricInfo;
    songStatus = other.songStatus;
    expired = false;
}

bool CVMusic::checkPurview(int32_t purpose, const std::string& quality, bool orLower,
                           CVListenFile** outFile) {
    // Comes first, so a local song may be listened to even when the record is expired or its
    // status is unusable. outFile is not written on this path, so the caller must initialise it. A
    // download of a local song goes through all the tests below.
    if (isLocal() && purpose == kListen) return true;
    // The flag sticks: once set, each later check for a service song fails here until
    // copyRemoteInfo clears it.
    if (expired) return false;
    if (songStatus == kStatusUnusable) return false;
    // Only the first file's expiry counts; a file without one has expired at its first check.
    if (purpose == kListen && !listenFiles.empty() && listenFiles.front().expire < currentTimeMillis()) {
        expired = true;
        return false;
    }
    if (!orLower) {
        CVListenFile* file = getListenFile(quality);
        // Written even when the quality has no file, so the caller then receives null.
        if (outFile) *outFile = file;
        return file && file->getUpgradeRole(purpose) == 0;
    }
    // The files from the asked quality down, in place: a list of a thousand songs checks every one.
    for (auto it = qualityFrom(quality); it != SONG_QUALITY_CODES.end(); ++it) {
        CVListenFile* file = getListenFile(*it);
        if (!file) continue;
        // Overwritten at each file found: on success it names the permitted file, on refusal the
        // lowest quality that has one. When no file is found it keeps the caller's value, unlike
        // the exact check above.
        if (outFile) *outFile = file;
        if (file->getUpgradeRole(purpose) == 0) return true;
    }
    return false;
}
