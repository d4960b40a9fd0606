// The call functions: a parameter map or a JSON model per API, handed to the hub.
#include "GatuCalls.h"

#include <rapidjson/document.h>

#include "CVConstants.h"
#include "CVNetWork.h"
#include "TimeMillis.h"

namespace {

// Path for the calls whose parameters are all plain texts. withDeviceInfo is off by default; only
// password login, SMS login and registration turn it on.
void send(const std::string& api, const GatuParams& params, CVGatuCallBack* delegate,
          bool withDeviceInfo = false) {
    CVNetWork::getInstance()->requestGatu(api, params, delegate, withDeviceInfo);
}

// Path for the calls with nested objects or lists. The model must be built with the allocator of
// this same document, because its nodes live in that pool. The callers keep the document as a
// local, so the model's memory is gone once they return.
void sendModel(const std::string& api, rapidjson::Document& document, const rapidjson::Value& model,
               CVGatuCallBack* delegate) {
    CVNetWork::getInstance()->requestGatuJson(api, document, model, delegate, std::string());
}

rapidjson::Value text(const std::string& value, rapidjson::Document& document) {
    // Passing the allocator makes RapidJSON copy the characters into the document's pool, so the
    // value doesn't depend on the caller's string. The explicit size keeps any zero bytes inside
    // the text.
    return rapidjson::Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()),
                            document.GetAllocator());
}

// The first page of up to 1000 entries; both numbers travel as texts.
rapidjson::Value firstPage(rapidjson::Document& document) {
    rapidjson::Value paging(rapidjson::kObjectType);
    // Literals are stored by pointer, without a copy, which is fine because they live as long as
    // the program. A text built at run time must go through text() instead.
    paging.AddMember("page", "1", document.GetAllocator());
    paging.AddMember("pageSize", "1000", document.GetAllocator());
    return paging;
}

// Leaves the key out altogether rather than sending it with an empty value.
void addIfNotEmpty(GatuParams& params, const char* key, const std::string& value) {
    if (!value.empty()) params[key] = value;
}

}  // namespace

void addSongsToCollect(const std::string& listId, const std::string& songId, CVGatuCallBack* delegate) {
    // Takes the same route as adding several songs, with a list of one.
    gatuAddSongs(listId, {songId}, delegate);
}

void gatuAddSongs(const std::string& listId, const std::vector<std::string>& songIds,
                  CVGatuCallBack* delegate) {
    // The song ids stay a list here instead of being joined into one text, which is why this call
    // uses typed parameters and not send.
    GatuTypedParams params;
    params.emplace("listId", CVRequestParam(listId));
    params.emplace("songIds", CVRequestParam(songIds));
    CVNetWork::getInstance()->requestGatuParams(GatuApi::addSongs, params, delegate);
}

void gatuGetCollectByUser(const std::string& userId, CVGatuCallBack* delegate) {
    send(GatuApi::getCollectByUser, {{"userId", userId}}, delegate);
}

void gatuAddPlayLog(const std::string& songId, const std::string& collectId, const std::string& userId,
                    const std::string& type, const std::string& startPoint, CVGatuCallBack* delegate) {
    // The time is the moment of this call in milliseconds, as decimal text, so a play must be
    // reported when it happens and not later in a batch.
    send(GatuApi::addPlayLog,
         {{"songId", songId},
          {"collectId", collectId},
          {"type", type},
          {"time", std::to_string(currentTimeMillis())},
          {"userId", userId},
          {"startPoint", startPoint}},
         delegate);
}

void gatuGetCollectDetail(const std::string& listId, CVGatuCallBack* delegate) {
    rapidjson::Document document;
    rapidjson::Value model(rapidjson::kObjectType);
    model.AddMember("listId", text(listId, document), document.GetAllocator());
    // AddMember moves the value in and leaves its source null. For list "42" the model becomes
    // {"listId":"42","pagingVO":{"page":"1","pageSize":"1000"}}; entries after the first 1000 are
    // not asked for.
    model.AddMember("pagingVO", firstPage(document), document.GetAllocator());
    sendModel(GatuApi::getCollectDetail, document, model, delegate);
}

void gatuDeleteCollect(const std::string& listId, CVGatuCallBack* delegate) {
    rapidjson::Document document;
    // The API takes a list, so the single id is wrapped in an array: "42" gives
    // {"listIds":["42"]}. The array is moved into the model and must not be used afterwards.
    rapidjson::Value ids(rapidjson::kArrayType);
    ids.PushBack(text(listId, document), document.GetAllocator());
    rapidjson::Value model(rapidjson::kObjectType);
    model.AddMember("listIds", ids, document.GetAllocator());
    sendModel(GatuApi::deleteCollect, document, model, delegate);
}

void gatuGetHotSearchWords(CVGatuCallBack* delegate) { send(GatuApi::getHotSearchWords, {}, delegate); }

void gatuSearchAutoTips(const std::string& key, CVGatuCallBack* delegate) {
    send(GatuApi::searchAutoTips, {{"key", key}}, delegate);
}

void gatuSendFeedback(const std::string& rawCategoryId, const std::string& content, const std::string& phone,
                      const std::string& email, CVGatuCallBack* delegate) {
    // Phone and email are sent even when empty. Both are plain strings and phone comes first in
    // the signature, so the compiler won't notice swapped arguments.
    send(GatuApi::sendFeedback,
         {{"rawCategoryId", rawCategoryId},
          {"content", content},
          {"clientPlatform", "10"},
          {"email", email},
          {"phone", phone}},
         delegate);
}

void gatuGenerateQrCode(CVGatuCallBack* delegate) {
    send(GatuApi::generateQrCode, {{"loginFrom", "corvo_pc"}}, delegate);
}

void gatuQrCodeLogin(const std::string& lgToken, CVGatuCallBack* delegate) {
    send(GatuApi::qrCodeLogin, {{"lgToken", lgToken}}, delegate);
}

void gatuGetUserInfoByUserId(const std::string& userId, CVGatuCallBack* delegate) {
    send(GatuApi::getUserInfoByUserId, {{"userId", userId}}, delegate);
}

void gatuCorvoSignIn(CVGatuCallBack* delegate) { send(GatuApi::corvoSignIn, {}, delegate); }

void gatuGetCountryCode(CVGatuCallBack* delegate) { send(GatuApi::getCountryCode, {}, delegate); }

void gatuLogout(CVGatuCallBack* delegate) { send(GatuApi::logout, {}, delegate); }

void gatuLogin(const std::string& account, const std::string& password, CVGatuCallBack* delegate) {
    // The final true asks for the device information to go along with the sign-in.
    send(GatuApi::login, {{"account", account}, {"password", password}}, delegate, true);
}

void gatuLoginMobileSmsCode(const std::string& mobile, const std::string& countryCode,
                            const std::string& smsCode, CVGatuCallBack* delegate) {
    GatuParams params{{"mobile", mobile}, {"smsCode", smsCode}};
    // With an empty country code only mobile and smsCode are sent.
    addIfNotEmpty(params, "countryCode", countryCode);
    send(GatuApi::loginMobileSmsCode, params, delegate, true);
}

void gatuValidateLoginMobile(const std::string& mobile, const std::string& countryCode,
                             CVGatuCallBack* delegate) {
    GatuParams params{{"mobile", mobile}};
    addIfNotEmpty(params, "countryCode", countryCode);
    // Unlike the SMS login itself, this check goes without device information.
    send(GatuApi::validateLoginMobile, params, delegate);
}

void gatuRegister(const std::string& account, const std::string& password, const std::string& validateCode,
                  CVGatuCallBack* delegate, const std::string& nickName, const std::string& countryCode) {
    // An empty nickname is still sent, while an empty country code is left out. The delegate
    // stands before these two arguments, not last as in the other calls.
    GatuParams params{
        {"account", account}, {"password", password}, {"validateCode", validateCode}, {"nickName", nickName}};
    addIfNotEmpty(params, "countryCode", countryCode);
    send(GatuApi::registerUser, params, delegate, true);
}

void gatuSendSmsCode(const std::string& account, const std::string& checkExist,
                     const std::string& countryCode, CVGatuCallBack* delegate) {
    // An empty checkExist becomes "0"; any other text is passed on unchanged.
    GatuParams params{{"account", account}, {"checkExist", checkExist.empty() ? "0" : checkExist}};
    addIfNotEmpty(params, "countryCode", countryCode);
    send(GatuApi::sendSmsCode, params, delegate);
}

void gatuVerifySmsCode(const std::string& account, const std::string& code, CVGatuCallBack* delegate) {
    // invalidCode is always "0" here; callers can't choose it.
    send(GatuApi::verifySmsCode, {{"account", account}, {"code", code}, {"invalidCode", "0"}}, delegate);
}

void gatuFavoriteSong(const std::string& songId, CVGatuCallBack* delegate) {
    send(GatuApi::favoriteSong, {{"songId", songId}}, delegate);
}

void gatuUnfavoriteSong(const std::string& songId, CVGatuCallBack* delegate) {
    send(GatuApi::unfavoriteSong, {{"songId", songId}}, delegate);
}

void gatuUnfavoriteCollect(const std::string& collectId, CVGatuCallBack* delegate) {
    // The type is fixed for this call, whereas gatuGetFavorites takes it from its caller.
    send(GatuApi::unfavoriteCollect, {{"collectId", collectId}, {"type", "5"}}, delegate);
}

void gatuGetFavorites(const std::string& userId, const std::string& type, CVGatuCallBack* delegate) {
    // Declared before the model so that it is destroyed after it: the model's members use this
    // document's pool.
    rapidjson::Document document;
    rapidjson::Value model(rapidjson::kObjectType);
    model.AddMember("userId", text(userId, document), document.GetAllocator());
    model.AddMember("type", text(type, document), document.GetAllocator());
    // The caller gets one page only; as with the collect detail, later entries need a paging
    // object of their own.
    model.AddMember("pagingVO", firstPage(document), document.GetAllocator());
    sendModel(GatuApi::getFavorites, document, model, delegate);
}
