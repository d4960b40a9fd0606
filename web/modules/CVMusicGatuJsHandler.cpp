// The "gatu" module: a page's gateway call, its reply, and mirroring what the page changed.
#include "modules/CVMusicGatuJsHandler.h"

#include <optional>

#include "CVJson.h"
#include "CVMusic.h"
#include "CVMusicCollectManager.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVNetWork.h"
#include "CVTracker.h"
#include "TextUtils.h"
#include "ToastPresenter.h"
#include "UserSession.h"

namespace {

// Forwards a page's gateway call and, once it succeeds, repeats its effect on the client's own
// state. dispatch keeps the arguments in callArgs and sends the request; the answer arrives in one
// of the two callbacks, which read callArgs to learn which call it belongs to. On success
// mirrorResult runs before the reply, so the page finds the local state already updated. The API
// names are compared exactly, and one that is not listed here is still sent but mirrors nothing.
const std::string kGetSongs = "gatu.ruvarira.music.songservice.getsongs";
const std::string kGetCollectSongs = "gatu.ruvarira.music.list.collectservice.getcollectsongs";
const std::string kSearchSongs = "gatu.ruvarira.search.searchservice.searchsongs";
const std::string kAddSongs = "gatu.ruvarira.music.list.collectservice.addsongs";
const std::string kFavoriteCollect = "gatu.ruvarira.fav.collectfavoriteservice.favoritecollect";
const std::string kUnfavoriteCollect = "gatu.ruvarira.fav.collectfavoriteservice.unfavoritecollect";
const std::string kUpdateCollect = "gatu.ruvarira.music.list.collectservice.updatecollect";
const std::string kCreateCollect = "gatu.ruvarira.music.list.collectservice.createcollect";
const std::string kFavoriteAlbum = "gatu.ruvarira.fav.albumfavoriteservice.favoritealbum";
const std::string kUnfavoriteAlbum = "gatu.ruvarira.fav.albumfavoriteservice.unfavoritealbum";

// A missing argument and an empty one both come back as empty text, so dispatch looks up "api" and
// "param" itself, where a missing one must end the call.
std::string argument(const JsArguments& arguments, const char* name) {
    const auto it = arguments.find(name);
    return it == arguments.end() ? std::string() : it->second;
}

// Only the JSON value true counts; a missing status, the number 1 or the text "true" gives false.
bool statusIsTrue(const rapidjson::Value& result) {
    if (!result.IsObject()) return false;
    const auto status = result.FindMember("status");
    return status != result.MemberEnd() && status->value.IsTrue();
}

}  // namespace

void CVMusicGatuJsHandler::dispatch(const std::string& method, JsArguments arguments) {
    if (method != "send") return;
    const auto api = arguments.find("api");
    if (api == arguments.end()) return;
    callArgs = arguments;
    // Tracked before "param" is checked, so a call that is then dropped or answered with an error
    // is counted too.
    if (api->second == kGetSongs)
        CVTracker::getInstance()->trackCustomEvent("music", "cvmusicgatujshandler.getsongs", {});
    const auto param = arguments.find("param");
    if (param == arguments.end()) return;
    const rapidjson::Document data = parseJson(param->second);
    // A signed request is never built from data the page got wrong.
    if (!data.IsObject()) {
        replyError("");
        return;
    }
    // The version is read out but not removed: data goes into the request whole, with
    // "_appVersion" still in it.
    const std::string appVersion = getJsonString(data, "_appVersion");
    // Comes before the request, so the handler is already held however soon the answer arrives.
    waitForAnswer();
    rapidjson::Document header;
    CVNetWork::getInstance()->requestGatuJson(api->second, header, data, this, appVersion);
}

void CVMusicGatuJsHandler::onGatuSuccess(int32_t, CVGatuCell*, const rapidjson::Value* data) {
    // Missing data is treated as JSON null. The song list and album rows then change nothing,
    // while a favourited collect, which needs only the page's parameters, is still recorded.
    const rapidjson::Value null;
    const rapidjson::Value& result = data ? *data : null;
    mirrorResult(result);
    replySuccess(jsonToString(result));
}

void CVMusicGatuJsHandler::onGatuFailure(int32_t, CVGatuCell*, std::string, std::string message) {
    // Only a failed creation of a collect shows the gateway's message to the user. The page gets
    // the same empty error in every case.
    if (argument(callArgs, "api") == kCreateCollect && !message.empty())
        toastPresenter().postToast(utf8ToWString(message));
    replyError("");
}

// At most one row applies, the first that matches.
void CVMusicGatuJsHandler::mirrorResult(const rapidjson::Value& result) {
    const std::string api = argument(callArgs, "api");
    // The page's parameters are read again only by the rows that need them, not for a list of songs.
    std::optional<rapidjson::Document> param;
    const auto fromParam = [&](const char* key) {
        // Parsed on the first key asked for and kept for the rest, so the update of a collect
        // reads three keys from one parse.
        if (!param) param.emplace(parseJson(argument(callArgs, "param")));
        return getJsonString(*param, key);
    };
    UserSession& user = userSession();

    if (api == kGetCollectSongs || api == kGetSongs || api == kSearchSongs) {
        // An answer without a "songs" array leaves the library as it was.
        if (!result.IsObject()) return;
        const auto songs = result.FindMember("songs");
        if (songs == result.MemberEnd() || !songs->value.IsArray()) return;
        std::vector<CVMusic*> records;
        // The records are made on the heap and handed to the library in the next step; nothing
        // here keeps or frees them.
        for (const auto& song : songs->value.GetArray()) records.push_back(new CVMusic(song));
        CVMusicManager::GetInstance()->getMusicLibrary()->addRemoteMusics(std::move(records), false);
    } else if (api == kAddSongs) {
        CVMusicManager::sharedCollectManager()->notifyCollectChanged(fromParam("listId"));
    } else if (api == kFavoriteCollect) {
        // Recorded on any successful answer, without looking at its "status" as the album rows do.
        user.addFavoriteCollect(fromParam("collectId"));
    } else if (api == kUnfavoriteCollect) {
        user.removeFavoriteCollect(fromParam("collectId"));
    } else if (api == kUpdateCollect) {
        user.updateCreatedCollect(fromParam("listId"), fromParam("title"), fromParam("logo"));
    } else if (api == kCreateCollect) {
        // The id is read whole, whatever its width; an id that is neither a number nor a text adds nothing.
        const std::string listId = getJsonString(result, "listId");
        // The new id comes from the answer, the title and logo from what the page sent.
        if (!listId.empty()) user.addCreatedCollect(listId, fromParam("title"), fromParam("logo"));
    } else if (api == kFavoriteAlbum) {
        // An answer of {"status":false} counts as a success for the page but leaves the user's
        // albums unchanged.
        if (statusIsTrue(result)) user.addFavoriteAlbum(fromParam("albumId"));
    } else if (api == kUnfavoriteAlbum) {
        if (statusIsTrue(result)) user.removeFavoriteAlbum(fromParam("albumId"));
    }
}
