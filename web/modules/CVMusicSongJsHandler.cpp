// The "song" module: which songs are favourites, and changing favourites.
#include "modules/CVMusicSongJsHandler.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <vector>

#include "DecimalNumber.h"
#include "TextUtils.h"
#include "ToastPresenter.h"
#include "UserActionHelper.h"

namespace {

// Reports which of the page's ids are favourites, and runs a batch of favourite changes that gets
// one answer. favoriteIdsJson keeps the order of the ids and writes matches as numbers: "5,8" with
// only 8 a favourite gives {"ids":[8]}. changeFavorites starts one UserActionHelper per id; all
// share one tally, and the last to report sends the reply.
std::string favoriteIdsJson(const std::vector<std::string>& ids) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("ids");
    writer.StartArray();
    for (const std::string& id : ids)
        if (UserActionHelper::isFavoriteSong(id, false)) writer.Int64(readDecimalNumber(id));
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

void CVMusicSongJsHandler::dispatch(const std::string& method, JsArguments arguments) {
    const auto ids = arguments.find("ids");
    if (method == "getFavoriteIds") {
        replySuccess(favoriteIdsJson(ids == arguments.end() ? std::vector<std::string>()
                                                            : splitString(ids->second, ',')));
    } else if ((method == "favorite" || method == "unfavorite") && ids != arguments.end()) {
        changeFavorites(method == "favorite", ids->second);
    }
}

void CVMusicSongJsHandler::changeFavorites(bool favorite, const std::string& idList) {
    const std::vector<std::string> ids = splitString(idList, ',');
    // A list with no id changes nothing, which is not a success.
    if (ids.empty()) {
        replyError(R"({"succeed":false})");
        return;
    }
    // Every helper reports once, on the main thread, possibly before its call returns (nothing sent).
    struct Tally {
        size_t remaining;
        bool allDone = true;
    };
    // Holds the full count before the first helper starts: counting up in the loop would let an
    // immediate first report reach zero and answer too early.
    auto tally = std::make_shared<Tally>(Tally{ids.size()});
    waitForAnswer();
    // The completion keeps the handler alive until the last report, which may come long after
    // dispatch has returned.
    auto self = std::static_pointer_cast<CVMusicSongJsHandler>(shared_from_this());
    auto completion = [self, tally, favorite](bool done) {
        // One failure fails the whole batch, but the remaining reports are still awaited, and
        // changes that succeeded are not undone here.
        tally->allDone = tally->allDone && done;
        if (--tally->remaining > 0) return;
        if (!tally->allDone) {
            self->replyError(R"({"succeed":false})");
            return;
        }
        if (!favorite) toastPresenter().postToast(L"取消收藏成功");
        self->replySuccess(R"({"succeed":true})");
    };
    for (const std::string& id : ids) {
        auto* helper = new UserActionHelper();
        if (favorite)
            helper->favoriteSong(id, false, completion);
        else
            helper->unFavoriteSong(id, completion);
    }
}
