// The "favorites" module: syncing the favourite song ids and replying with them.
#include "modules/CVFavoriteJsHandler.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>

#include "FavoritesService.h"
#include "TextUtils.h"
#include "UserSession.h"

void CVFavoriteJsHandler::dispatch(const std::string& method, JsArguments) {
    if (method != "songs") return;
    waitForAnswer();
    FavoritesService::GetInstance()->syncFavorites(userSession().getUserIdOrEmpty(), this);
}

void CVFavoriteJsHandler::onSyncFinished(int32_t, CVNetWorkCell*, std::vector<std::string> songIds) {
    userSession().setFavoriteSongs(std::make_shared<std::vector<std::string>>(songIds));
    // The page reads the ids as one text, "11,12,13"; the writer keeps an odd id from breaking it.
    const std::string ids = joinStrings(songIds, ',');
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("ids");
    writer.String(ids.data(), static_cast<rapidjson::SizeType>(ids.size()));
    writer.EndObject();
    replySuccess(std::string(buffer.GetString(), buffer.GetSize()));
}
