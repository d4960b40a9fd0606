// UserActionHelper: the requests of the song and collect actions and what their replies change.
#include "UserActionHelper.h"

#include <memory>
#include <utility>
#include <vector>

#include "CVConstants.h"
#include "CVGatuCell.h"
#include "CVJson.h"
#include "CVMusic.h"
#include "CVMusicCollectManager.h"
#include "CVMusicManager.h"
#include "CVMusicPlaylistManagerBase.h"
#include "CVThreadPool.h"
#include "CVTracker.h"
#include "GatuCalls.h"
#include "LoginManager.h"
#include "ToastPresenter.h"
#include "UserSession.h"

namespace {

// Compared with PendingAction::kind, whose declaration documents the same 0; the two must change
// together.
constexpr int kFavoriteAction = 0;

// An id of a reply or a sent model: a string as it is, an integer in decimal; empty for anything else.
std::string idText(const rapidjson::Value& id) {
    // The explicit length keeps a string that contains a null character whole.
    if (id.IsString()) return std::string(id.GetString(), id.GetStringLength());
    if (id.IsInt64()) return std::to_string(id.GetInt64());
    // Reached only by integers above the signed 64-bit range, such as 9223372036854775808, because
    // smaller ones already matched IsInt64.
    if (id.IsUint64()) return std::to_string(id.GetUint64());
    return std::string();
}

// Null or a non-object gives null, so lookups can be nested without a check at each level. The
// result points into the caller's document and is valid only as long as that is.
const rapidjson::Value* member(const rapidjson::Value* object, const char* key) {
    if (!object || !object->IsObject()) return nullptr;
    auto found = object->FindMember(key);
    return found == object->MemberEnd() ? nullptr : &found->value;
}

// The model the request sent, kept by the cell as compact JSON.
rapidjson::Document sentModel(const CVGatuCell* cell) {
    // Without a cell the document is a JSON null, in which member finds nothing.
    return cell ? parseJson(cell->modelText) : rapidjson::Document();
}

// Reads the ids at collectDetail.allSongs and skips entries that idText cannot turn into text:
// [12, "34", null] plays "12" and "34". A reply without that array leaves the play list alone.
void playCollect(const rapidjson::Value* data) {
    const rapidjson::Value* allSongs = member(member(data, "collectDetail"), "allSongs");
    if (!allSongs || !allSongs->IsArray()) return;
    std::vector<std::string> ids;
    for (const auto& song : allSongs->GetArray()) {
        std::string id = idText(song);
        if (!id.empty()) ids.push_back(std::move(id));
    }
    if (CVMusicPlaylistManagerBase* playlists = CVMusicManager::sharedPlaylistManager())
        playlists->playSongIds(ids, 0, true, nullptr, nullptr, nullptr);
}

}  // namespace

// Searches depth first and stops at the first match; object keys are ignored. {"result": [false,
// "true"]} confirms, while the number 1, the text "True" or a null pointer does not.
bool UserActionHelper::confirms(const rapidjson::Value* data) {
    if (!data) return false;
    if (data->IsBool()) return data->GetBool();
    if (data->IsString()) return std::string(data->GetString(), data->GetStringLength()) == "true";
    if (data->IsArray()) {
        for (const auto& item : data->GetArray())
            if (confirms(&item)) return true;
    } else if (data->IsObject()) {
        for (const auto& entry : data->GetObject())
            if (confirms(&entry.value)) return true;
    }
    return false;
}

bool UserActionHelper::isFavoriteSong(const std::string& songId, bool flag) {
    return !flag && userSession().isFavoriteSong(songId);
}

// The completion is moved out before it is called, so the destructor finds it empty and cannot
// call it a second time. The helper must come from new, since the shared pointer takes ownership
// of it.
void UserActionHelper::releaseLater() {
    // Nothing was sent: the caller hears so at once.
    if (Completion completion = std::exchange(completion_, nullptr)) completion(false);
    // Also freed when the main thread never runs the posted function.
    std::shared_ptr<UserActionHelper> owned(this);
    // The posted function has an empty body: letting go of its captured reference is what deletes
    // the helper.
    runOnThread(mainThreadId(), [owned] {});
}

// Both reply handlers end in delete, so this is where a sent request's outcome reaches the caller.
// The completion runs while the helper is being destroyed and must not use it.
UserActionHelper::~UserActionHelper() {
    if (completion_) completion_(done_);
}

// The completion is stored before any check, so that the early exits can report through
// releaseLater.
void UserActionHelper::favoriteSong(const std::string& songId, bool fromMini, Completion completion) {
    completion_ = std::move(completion);
    if (songId.empty()) {
        releaseLater();
        return;
    }
    LoginManager* login = LoginManager::getInstance();
    if (!login->isLogin()) {
        login->showLogin(nullptr, fromMini);
        // The login window may have been closed without signing in, so the state is asked again.
        if (!login->isLogin()) {
            releaseLater();
            return;
        }
    }
    doFavoriteSong(songId);
}

// The id is kept for onGatuSuccess, which takes the song from songId_ and not from the reply.
// Sending comes last because the reply deletes the helper.
void UserActionHelper::doFavoriteSong(const std::string& songId) {
    songId_ = songId;
    CVTracker::getInstance()->trackButtonClick("music", "favoriteBtn", {{"songId", songId}});
    gatuFavoriteSong(songId, this);
}

void UserActionHelper::unFavoriteSong(const std::string& songId, Completion completion) {
    completion_ = std::move(completion);
    if (songId.empty()) {
        releaseLater();
        return;
    }
    CVTracker::getInstance()->trackButtonClick("music", "unFavoriteBtn", {{"songId", songId}});
    songId_ = songId;
    gatuUnfavoriteSong(songId, this);
}

void UserActionHelper::collectSongs(const std::string& listId, const std::string& songId) {
    if (!songId.empty()) {
        addSongsToCollect(listId, songId, this);
        return;
    }
    CVMusicPlaylistManagerBase* playlists = CVMusicManager::sharedPlaylistManager();
    // Stays null without a play list, which the check below treats like having no current song.
    const CVMusic* current = playlists ? playlists->getCurrentMusic() : nullptr;
    // An imported local file has no service id and cannot join a collect.
    if (!current || !current->isValid()) {
        releaseLater();
        return;
    }
    addSongsToCollect(listId, current->songId, this);
}

void UserActionHelper::deleteCollect(const std::string& listId) {
    // This action takes no completion, so releaseLater only frees the helper here.
    if (listId.empty()) return releaseLater();
    gatuDeleteCollect(listId, this);
}

void UserActionHelper::getCollectDetail(const std::string& listId) {
    if (listId.empty()) return releaseLater();
    gatuGetCollectDetail(listId, this);
}

void UserActionHelper::unFavoriteCollect(const std::string& collectId) {
    if (collectId.empty()) return releaseLater();
    gatuUnfavoriteCollect(collectId, this);
}

void UserActionHelper::onActionSuccess() {
    // Goes straight to doFavoriteSong, past the sign-in check, as this is called after a sign-in
    // has succeeded.
    if (pendingAction_ && pendingAction_->kind == kFavoriteAction) doFavoriteSong(pendingAction_->songId);
}

// The cell's API name selects the branch. Favourite and unfavourite change the session only when
// the data confirms it; the other calls act on the success itself. An unknown name or a null cell
// changes nothing, but the helper is still freed at the end.
void UserActionHelper::onGatuSuccess(int32_t, CVGatuCell* cell, const rapidjson::Value* data) {
    const std::string api = cell ? cell->apiName : std::string();
    UserSession& account = userSession();
    if (api == GatuApi::favoriteSong) {
        if (confirms(data)) {
            toastPresenter().postToast(L"歌曲收藏成功");
            // The session is updated before the destructor runs the completion, so a caller told
            // true already finds the song among the favourites.
            account.addFavoriteSong(songId_);
            done_ = true;
        }
    } else if (api == GatuApi::unfavoriteSong) {
        if (confirms(data)) {
            account.removeFavoriteSong(songId_);
            done_ = true;
        }
    } else if (api == GatuApi::addSongs) {
        // songId_ is set only by the favourite actions, so the list's id is read back from the
        // request that was sent.
        const rapidjson::Document model = sentModel(cell);
        const std::string listId = getJsonString(model, "listId");
        if (!listId.empty()) CVMusicManager::sharedCollectManager()->notifyCollectChanged(listId);
    } else if (api == GatuApi::getCollectDetail) {
        playCollect(data);
    } else if (api == GatuApi::unfavoriteCollect) {
        const rapidjson::Document model = sentModel(cell);
        const std::string collectId = getJsonString(model, "collectId");
        if (!collectId.empty()) account.removeFavoriteCollect(collectId);
    } else if (api == GatuApi::deleteCollect) {
        const rapidjson::Document model = sentModel(cell);
        const rapidjson::Value* listIds = member(&model, "listIds");
        // Only a request naming exactly one list updates the session: ["77"] removes collect 77,
        // ["77", "78"] removes none.
        if (listIds && listIds->IsArray() && listIds->Size() == 1) {
            const std::string listId = idText((*listIds)[0]);
            if (!listId.empty()) account.removeCreatedCollect(listId);
        }
    }
    // Must stay the last statement, after done_ is settled, because the destructor passes done_ to
    // the completion.
    delete this;
}

// done_ is still false here, so the destructor reports the failure to a waiting completion.
void UserActionHelper::onGatuFailure(int32_t, CVGatuCell*, std::string, std::string) { delete this; }
