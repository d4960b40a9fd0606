// The "nativeData" module: the user's imported local audio as JSON, as one flat list of songs or grouped
// by artist or by album, for the local-music views of the pages. Answered at once.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

#include "bridge/CVMusicJsHandler.h"

class CVMusic;

class CVMusicNativeJsHandler : public CVMusicJsHandler {
public:
    using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

    // "imported" with "groupKey" ("artist", "album", anything else or none: flat) replies the array.
    void dispatch(const std::string& method, JsArguments arguments) override;

    // One song object; members only under their conditions, "singerVOs" always one object. A missing
    // record writes an empty object.
    static void songToJson(JsonWriter& writer, const CVMusic* music);
    // The reply's array for these records in library order (missing records are skipped).
    static std::string importedJson(const std::string& groupKey, const std::vector<CVMusic*>& musics);
};
