// CVFavoriteGetter: the pages of a favourite-song sync and how they change the stored list.
#include "CVFavoriteGetter.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "CVBatchFavoriteCallBack.h"
#include "CVNetWork.h"
#include "CVThreadPool.h"
#include "FavoriteSongsStore.h"

namespace {

constexpr int kRemoved = 2;  // the "op" of a song taken out of the favourites; any other adds it

// Loads the user's stored list into the shared state unless it already holds that user's.
void loadUser(favorites::SyncState& state, const std::string& userId) {
    if (state.syncedUserId == userId) return;
    state.favoriteUsn = 0;
    state.favoriteSongIds.clear();
    int64_t usn = 0;
    std::vector<std::string> ids;
    if (favorites::readStored(userId, usn, ids)) {
        state.favoriteUsn = usn;
        state.favoriteSongIds = std::move(ids);
    }
    state.syncedUserId = userId;
}

void applyChange(std::vector<std::string>& ids, const rapidjson::Value& change) {
    if (!change.IsObject()) return;
    auto op = change.FindMember("op");
    auto songId = change.FindMember("songId");
    if (op == change.MemberEnd() || !op->value.IsInt()) return;
    if (songId == change.MemberEnd() || !songId->value.IsInt64()) return;
    const std::string id = std::to_string(songId->value.GetInt64());
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    if (op->value.GetInt() != kRemoved) ids.insert(ids.begin(), id);
}

}  // namespace

CVFavoriteGetter::~CVFavoriteGetter() { cancelAll(takePendingPages()); }

int32_t CVFavoriteGetter::start() {
    if (!getDelegate()) return 0;
    CVNetWork* hub = CVNetWork::getInstance();
    const std::shared_ptr<CVNetWorkCell> self = hub->findCell(getCellId());
    if (!self) return 0;
    const std::string userId = modelText;
    if (userId.empty()) {
        // Answered on the main thread like every other outcome, so waiters always hear there; the
        // captured reference keeps the getter alive until then.
        runOnThread(mainThreadId(), [self, this] { finish({}); });
        return 0;
    }
    int64_t usn = 0;
    {
        std::lock_guard hold(favorites::syncLock());
        if (cancelled_) return 0;
        favorites::SyncState& state = favorites::syncState();
        loadUser(state, userId);
        usn = state.favoriteUsn;
    }
    recordPage(requestPage(userId, usn));
    return 0;
}

int32_t CVFavoriteGetter::requestPage(const std::string&, int64_t usn) {
    // The user is not a parameter: the request header carries the signed-in user's token.
    const GatuParams params{{"usn", std::to_string(usn)}, {"limit", "1000"}, {"eof", "1"}};
    return CVNetWork::getInstance()->requestGatu(kSyncApi, params, this, false);
}

void CVFavoriteGetter::recordPage(int32_t pageId) {
    {
        std::lock_guard hold(favorites::syncLock());
        if (!cancelled_) {
            pendingPages_[pageId] = true;
            return;
        }
    }
    CVNetWork::getInstance()->cancelRequest(pageId);
}

std::vector<int32_t> CVFavoriteGetter::takePendingPages() {
    std::vector<int32_t> ids;
    std::lock_guard hold(favorites::syncLock());
    for (const auto& [id, pending] : pendingPages_) ids.push_back(id);
    pendingPages_.clear();
    return ids;
}

void CVFavoriteGetter::cancelAll(const std::vector<int32_t>& ids) {
    for (int32_t id : ids) CVNetWork::getInstance()->cancelRequest(id);
}

CVGatuCallBack* CVFavoriteGetter::takeDelegate() {
    std::lock_guard hold(answerLock_);
    CVGatuCallBack* delegate = getDelegate();
    CVGatuCell::removeDelegate();
    return delegate;
}

void CVFavoriteGetter::removeDelegate() {
    takeDelegate();
    {
        std::lock_guard hold(favorites::syncLock());
        cancelled_ = true;
        favorites::syncState() = favorites::SyncState{};
    }
    cancelAll(takePendingPages());
}

CVFavoriteGetter::Page CVFavoriteGetter::applyPage(int32_t cellId, const rapidjson::Value* data,
                                                   std::vector<std::string>& ids, int64_t& nextUsn) {
    std::lock_guard hold(favorites::syncLock());
    if (cancelled_) return Page::Ignored;
    pendingPages_.erase(cellId);
    if (!data || !data->IsObject()) return Page::Failed;
    auto list = data->FindMember("list");
    if (list == data->MemberEnd() || !list->value.IsArray()) return Page::Failed;

    favorites::SyncState& state = favorites::syncState();
    for (const auto& change : list->value.GetArray()) applyChange(state.favoriteSongIds, change);

    auto maxUsn = data->FindMember("maxUsn");
    const bool hasMaxUsn = maxUsn != data->MemberEnd() && maxUsn->value.IsInt64();
    const int64_t usn = hasMaxUsn ? maxUsn->value.GetInt64() : 0;
    auto eof = data->FindMember("eof");
    const bool lastPage = eof != data->MemberEnd() && eof->value.IsBool() && eof->value.GetBool();
    if (hasMaxUsn && !lastPage) {
        // The shared usn moves only when the whole sync has finished.
        nextUsn = usn;
        return Page::Requested;
    }
    favorites::store(modelText, usn, state.favoriteSongIds);
    state.favoriteUsn = usn;
    ids = state.favoriteSongIds;
    cancelled_ = true;  // finished: a late cancel resets nothing of what was stored
    return Page::Finished;
}

void CVFavoriteGetter::onGatuSuccess(int32_t cellId, CVGatuCell*, const rapidjson::Value* data) {
    // The hub's reference keeps the getter alive while it answers and unregisters itself.
    const std::shared_ptr<CVNetWorkCell> self = CVNetWork::getInstance()->findCell(getCellId());
    if (!self) return;
    std::vector<std::string> ids;
    int64_t nextUsn = 0;
    switch (applyPage(cellId, data, ids, nextUsn)) {
        case Page::Ignored:
            return;
        case Page::Failed:
            fail(std::string(), std::string());
            return;
        case Page::Requested:
            recordPage(requestPage(modelText, nextUsn));
            return;
        case Page::Finished:
            finish(ids);
            return;
    }
}

void CVFavoriteGetter::onGatuFailure(int32_t, CVGatuCell*, std::string code, std::string message) {
    const std::shared_ptr<CVNetWorkCell> self = CVNetWork::getInstance()->findCell(getCellId());
    if (!self) return;
    {
        std::lock_guard hold(favorites::syncLock());
        if (cancelled_) return;
    }
    fail(code, message);
}

void CVFavoriteGetter::finish(const std::vector<std::string>& ids) {
    // The delegate is the favourites service, which lives for the process: it is called with no lock
    // held, so that its waiters may start the next sync from inside the answer.
    if (auto* waiter = dynamic_cast<CVBatchFavoriteCallBack*>(takeDelegate()))
        waiter->onSyncFinished(getCellId(), this, ids);
    CVNetWork::getInstance()->removeCell(getCellId());
}

void CVFavoriteGetter::fail(const std::string& code, const std::string& message) {
    CVGatuCallBack* delegate = takeDelegate();
    // The shared state is reset before anyone hears of the failure: a waiter that starts the next sync
    // from inside the answer must find it clean.
    {
        std::lock_guard hold(favorites::syncLock());
        cancelled_ = true;
        favorites::syncState() = favorites::SyncState{};
    }
    cancelAll(takePendingPages());
    CVNetWork::getInstance()->removeCell(getCellId());
    if (!delegate) return;
    CVNetWork::getInstance()->broadcastFailure(this, code, message);
    delegate->onGatuFailure(getCellId(), this, code, message);
}
