// CVSongsGetter: splitting a large song request into batches and merging their replies.
#include "CVSongsGetter.h"

#include <memory>
#include <mutex>
#include <utility>

#include "CVJson.h"
#include "CVNetWork.h"
#include "CVTracker.h"

namespace {

std::string idText(const rapidjson::Value& id) {
    if (id.IsString()) return std::string(id.GetString(), id.GetStringLength());
    // Signed is tried first, so the unsigned branch serves only values above the int64 range. An
    // id of another type becomes empty text but keeps its place, so the count still matches the
    // request.
    if (id.IsInt64()) return std::to_string(id.GetInt64());
    if (id.IsUint64()) return std::to_string(id.GetUint64());
    return std::string();
}

}  // namespace

CVSongsGetter::~CVSongsGetter() { cancelAll(takePendingPages()); }

// The request is JSON within JSON: "requestStr" is a string that has to be parsed a second time
// before its "model" can be read. The caller's ids are replaced only after every check has passed;
// on false they are left as they were.
bool CVSongsGetter::readSongIds(const std::string& requestData, std::vector<std::string>& ids) {
    const rapidjson::Document data = parseJson(requestData);
    if (!data.IsObject()) return false;
    auto requestStr = data.FindMember("requestStr");
    if (requestStr == data.MemberEnd() || !requestStr->value.IsString()) return false;
    const rapidjson::Document request =
        parseJson(std::string(requestStr->value.GetString(), requestStr->value.GetStringLength()));
    if (!request.IsObject()) return false;
    auto model = request.FindMember("model");
    if (model == request.MemberEnd() || !model->value.IsObject()) return false;
    auto songIds = model->value.FindMember("songIds");
    if (songIds == model->value.MemberEnd() || !songIds->value.IsArray()) return false;
    ids.clear();
    for (const auto& id : songIds->value.GetArray()) ids.push_back(idText(id));
    return true;
}

int32_t CVSongsGetter::start() {
    CVTracker::getInstance()->trackCustomEvent("music", "cvsongsgetter.getsongs", {});
    std::vector<std::string> ids;
    // Exactly 100 ids still go out as one plain request; 101 are the first to be split. In the
    // plain case no batch is ever recorded as pending.
    if (!readSongIds(requestData, ids) || ids.size() <= kBatchSize) return CVGatuCell::start();

    // Held while every batch goes out, so that a batch answering early finds all of them pending and a
    // cancel either comes first (nothing is sent) or cancels them all.
    std::lock_guard hold(lock_);
    if (cancelled_) return 0;
    // With 250 ids the batches cover positions 0 to 99, 100 to 199 and 200 to 249; min cuts the
    // last one short.
    for (size_t first = 0; first < ids.size(); first += kBatchSize) {
        const size_t last = std::min(ids.size(), first + kBatchSize);
        const int32_t id = requestBatch(std::vector<std::string>(ids.begin() + first, ids.begin() + last));
        // Being in the map is what marks a batch as outstanding; the stored bool is not read. A
        // reply needs lock_ to look its id up, so it cannot miss an entry that is about to be
        // added here.
        pendingPages_[id] = true;
    }
    return 0;
}

// Builds the same "model" and "songIds" shape that readSongIds expects, with each id as a string,
// even one that was a number in the original request. The getter itself is the callback, so
// replies come to onGatuSuccess or onGatuFailure below.
int32_t CVSongsGetter::requestBatch(const std::vector<std::string>& ids) {
    rapidjson::Document document;
    document.SetObject();
    auto& allocator = document.GetAllocator();
    rapidjson::Value songIds(rapidjson::kArrayType);
    for (const std::string& id : ids)
        songIds.PushBack(rapidjson::Value(id.c_str(), static_cast<rapidjson::SizeType>(id.size()), allocator),
                         allocator);
    rapidjson::Value model(rapidjson::kObjectType);
    model.AddMember("songIds", songIds, allocator);
    CVTracker::getInstance()->trackCustomEvent("music", "cvsongsgetter.batchrequest.getsongs", {});
    return CVNetWork::getInstance()->requestGatuJson(CVNetWork::kSongsApi, document, model, this, "");
}

std::vector<int32_t> CVSongsGetter::takePendingPages() {
    std::vector<int32_t> ids;
    std::lock_guard hold(lock_);
    for (const auto& [id, pending] : pendingPages_) ids.push_back(id);
    pendingPages_.clear();
    return ids;
}

void CVSongsGetter::cancelAll(const std::vector<int32_t>& ids) {
    for (int32_t id : ids) CVNetWork::getInstance()->cancelRequest(id);
}

// Taking answerLock_ first makes a cancel wait for an answer running on another thread. The flag
// is set before the pending ids are taken, so a start that gets lock_ afterwards sends nothing,
// while one that held it earlier has left all its batches in the map to be cancelled.
void CVSongsGetter::removeDelegate() {
    {
        std::lock_guard hold(answerLock_);
        CVGatuCell::removeDelegate();
    }
    {
        std::lock_guard hold(lock_);
        cancelled_ = true;
        mergedSongs_.SetNull();
    }
    cancelAll(takePendingPages());
}

template <typename Call>
void CVSongsGetter::answer(Call&& call) {
    std::lock_guard hold(answerLock_);
    CVGatuCallBack* delegate = getDelegate();
    // The delegate is forgotten before it is called, so a second answer finds null and does
    // nothing. The base version is named on purpose: the override would also cancel batches and
    // mark the getter as cancelled.
    CVGatuCell::removeDelegate();
    if (delegate) call(delegate);
}

void CVSongsGetter::onGatuSuccess(int32_t cellId, CVGatuCell*, const rapidjson::Value* data) {
    // The hub's reference keeps the getter alive while it answers and unregisters itself.
    const std::shared_ptr<CVNetWorkCell> self = CVNetWork::getInstance()->findCell(getCellId());
    if (!self) return;
    rapidjson::Document payload;
    {
        std::lock_guard hold(lock_);
        // A batch that is no longer pending belongs to a request that has already ended.
        if (pendingPages_.erase(cellId) == 0) return;
        // Songs are appended in the order the replies arrive, which need not be the order of the
        // requested ids. A reply without a "songs" array adds nothing but still counts as
        // answered.
        if (!mergedSongs_.IsArray()) mergedSongs_.SetArray();
        if (data && data->IsObject()) {
            auto songs = data->FindMember("songs");
            if (songs != data->MemberEnd() && songs->value.IsArray())
                for (const auto& song : songs->value.GetArray())
                    mergedSongs_.PushBack(rapidjson::Value(song, mergedSongs_.GetAllocator()),
                                          mergedSongs_.GetAllocator());
        }
        // Only the last outstanding batch goes on to answer: with three batches, the first two
        // replies return here.
        if (!pendingPages_.empty()) return;
        // The result moves to a local document so that lock_ is free again before the delegate
        // runs.
        payload.SetObject();
        payload.AddMember("songs", rapidjson::Value(mergedSongs_, payload.GetAllocator()),
                          payload.GetAllocator());
        mergedSongs_.SetNull();
    }
    // The delegate is given the getter's own cell id, not the batch's, so the split stays
    // invisible to it.
    answer([&](CVGatuCallBack* delegate) { delegate->onGatuSuccess(getCellId(), this, &payload); });
    removeDelegate();
    CVNetWork::getInstance()->removeCell(getCellId());
}

void CVSongsGetter::onGatuFailure(int32_t cellId, CVGatuCell*, std::string code, std::string message) {
    const std::shared_ptr<CVNetWorkCell> self = CVNetWork::getInstance()->findCell(getCellId());
    if (!self) return;
    {
        std::lock_guard hold(lock_);
        if (pendingPages_.erase(cellId) == 0) return;
    }
    // The broadcast sits inside the call, so it too is skipped when the delegate is already gone,
    // and a request reports at most one failure however many batches fail.
    answer([&](CVGatuCallBack* delegate) {
        CVNetWork::getInstance()->broadcastFailure(this, code, message);
        delegate->onGatuFailure(getCellId(), this, code, message);
    });
    // The first failed batch ends the whole request: the others are cancelled, their songs dropped.
    removeDelegate();
    CVNetWork::getInstance()->removeCell(getCellId());
}
