// Gateway cell: send on the queue's thread, hand the reply to the main thread, answer once.
#include "CVGatuCell.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "CVConstants.h"
#include "CVJson.h"
#include "CVNetWork.h"
#include "CVThreadPool.h"
#include "FileLogger.h"
#include "GatuRequest.h"
#include "GatuResponse.h"
#include "GatuService.h"
#include "IniStore.h"

namespace {

// Passwords, SMS codes and fresh tokens never travel in the clear, whatever a debug setting says.
bool mayGoPlain(const std::string& api) {
    // Any other API name may go plain, so a new call that carries credentials has to be added
    // here.
    return api != GatuApi::login && api != GatuApi::loginMobileSmsCode && api != GatuApi::registerUser;
}

// The response of a reply that is posted to the main thread: destroyed with the posted function when
// that never runs (no main thread), so it is never lost.
struct PendingReply {
    explicit PendingReply(GatuResponse* r) : response(r) {}
    ~PendingReply() { delete response; }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    GatuResponse* response;
};

// The id travels as the pointer's value, not as an address: 7 goes out as pointer value 7 and
// cellIdOf turns it back into 7. A reply that comes after a cancel therefore finds no cell under
// its id, where a real cell pointer would dangle.
void* userDataFor(int32_t cellId) { return reinterpret_cast<void*>(static_cast<intptr_t>(cellId)); }
int32_t cellIdOf(void* userData) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(userData)); }

// Null when the id is no longer registered and also when it belongs to another kind of cell, such
// as a download.
std::shared_ptr<CVGatuCell> registeredGatuCell(int32_t cellId) {
    return std::dynamic_pointer_cast<CVGatuCell>(CVNetWork::getInstance()->findCell(cellId));
}

// The first "ret" entry holds "SUCCESS" somewhere; a reply of any other shape is not a success.
bool saysSuccess(const rapidjson::Document& reply) {
    // FindMember may only be called on an object, so the type is checked before each step down.
    if (!reply.IsObject()) return false;
    auto ret = reply.FindMember("ret");
    if (ret == reply.MemberEnd() || !ret->value.IsArray() || ret->value.Empty()) return false;
    const rapidjson::Value& first = ret->value[0];
    if (!first.IsString()) return false;
    return std::string(first.GetString(), first.GetStringLength()).find("SUCCESS") != std::string::npos;
}

// For {"data":{"data":[1]}} this yields [1]; for {"data":{}} or a non-object "data" it yields the
// shared null value. That value is static because callers keep a reference or pointer to it after
// the return.
const rapidjson::Value& innerData(const rapidjson::Document& reply) {
    static const rapidjson::Value null;
    if (!reply.IsObject()) return null;
    auto outer = reply.FindMember("data");
    if (outer == reply.MemberEnd() || !outer->value.IsObject()) return null;
    auto inner = outer->value.FindMember("data");
    return inner == outer->value.MemberEnd() ? null : inner->value;
}

}  // namespace

int32_t CVGatuCell::start() {
    request = GatuRequest::Create(apiName, "1.0");
    // Plain HTTP needs both settings at once and an API that mayGoPlain accepts; otherwise the
    // request's own default stands.
    if (getProgramSetting("environment", "gatuhttp", "0") == "1" &&
        getProgramSetting("environment", "gatu", "release") == "debug" && mayGoPlain(apiName))
        request->SetUseHttps(false);
    request->SetNeedSession(false);
    request->AddParam("type", "rawjson");
    request->SetJsonData(requestData);
    request->SetHostFamily(1);
    request->SetUserData(userDataFor(getCellId()));
    request->SetCallback(&CVGatuCell::onGatuResponse);
    GatuService* service = GatuService::GetInstance();
    // Without a service the library could not even allocate one; the request cannot be freed from here.
    const int32_t result = service ? service->SendAsync(request) : -4;
    // The pointer is dropped whatever the result, because the request belongs to the library from
    // SendAsync on.
    request = nullptr;
    if (result < 0) postRefusal(getCellId(), result);
    return result;
}

void CVGatuCell::postRefusal(int32_t cellId, int32_t result) {
    // Only the id and the result are captured, so a cell cancelled before this runs is simply not
    // found and nobody is told.
    runOnThread(mainThreadId(), [cellId, result] {
        if (std::shared_ptr<CVGatuCell> cell = registeredGatuCell(cellId))
            cell->onError(RetInfo{std::to_string(result), std::string()});
        // After an answered refusal the id is already gone and this does nothing, since removeCell
        // ignores unknown ids.
        CVNetWork::getInstance()->removeCell(cellId);
    });
}

void CVGatuCell::removeDelegate() { setDelegate(nullptr); }

CVGatuCallBack* CVGatuCell::getDelegate() {
    std::lock_guard hold(delegateLock_);
    return delegate_;
}

void CVGatuCell::setDelegate(CVGatuCallBack* delegate) {
    std::lock_guard hold(delegateLock_);
    delegate_ = delegate;
}

void CVGatuCell::onGatuResponse(GatuResponse* response, void* userData) {
    const int32_t cellId = cellIdOf(userData);
    // Shared because the posted function must be copyable while PendingReply is not; the last copy
    // to go frees a response that was not taken.
    auto pending = std::make_shared<PendingReply>(response);
    // The exchange leaves null behind, so PendingReply's destructor deletes nothing and
    // deliverResponse becomes the only owner.
    runOnThread(mainThreadId(),
                [cellId, pending] { deliverResponse(cellId, std::exchange(pending->response, nullptr)); });
}

void CVGatuCell::deliverResponse(int32_t cellId, GatuResponse* response) {
    std::unique_ptr<GatuResponse> owned(response);
    // This reference keeps the cell alive to the end of the block, although answerOnce takes it
    // out of the hub before returning.
    if (std::shared_ptr<CVGatuCell> cell = registeredGatuCell(cellId)) {
        if (!response) {
            cell->onError(RetInfo{});
        } else if (response->IsSuccess()) {
            cell->onReply(response);
        } else {
            RetInfo* info = response->GetRetInfo();
            cell->onError(info ? *info : RetInfo{});
        }
    } else {
        logString("CVGatuCell: reply for cell " + std::to_string(cellId) + " dropped, no such cell");
    }
    owned.reset();
    CVNetWork::getInstance()->removeCell(cellId);
}

template <typename Call>
void CVGatuCell::answerOnce(Call&& call) {
    {
        // Holding the lock during the call makes a removeDelegate on another thread wait until the
        // delegate has returned, after which it will not be called again. A delegate that cancels
        // from inside the call takes this lock a second time on the same thread, so the lock has
        // to be re-entrant.
        std::lock_guard hold(delegateLock_);
        if (CVGatuCallBack* delegate = std::exchange(delegate_, nullptr)) call(delegate);
    }
    // Runs even when no delegate was left, and outside the delegate lock. The caller must hold its
    // own reference to the cell, or this could destroy it while its method still runs.
    CVNetWork::getInstance()->removeCell(getCellId());
}

void CVGatuCell::onReply(GatuResponse* response) {
    answerOnce([&](CVGatuCallBack* delegate) {
        // Parsed inside the call, so a cell without a delegate skips the work; the document dies
        // with this lambda, and the data pointer with it.
        const rapidjson::Document reply = parseJson(response->GetBody());
        if (!saysSuccess(reply))
            delegate->onGatuFailure(getCellId(), this, std::string(), std::string());
        else
            delegate->onGatuSuccess(getCellId(), this, &innerData(reply));
    });
}

void CVGatuCell::onError(const RetInfo& retInfo) {
    answerOnce([&](CVGatuCallBack* delegate) {
        delegate->onGatuFailure(getCellId(), this, retInfo.code, retInfo.message);
    });
}
