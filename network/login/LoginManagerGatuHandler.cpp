// Handing a sign-in's follow-up replies and the sign-out reply to the user centre.
#include "LoginManagerGatuHandler.h"

#include "CVConstants.h"
#include "CVGatuCell.h"
#include "FileLogger.h"
#include "UserSession.h"
#include "WinDebug.h"

namespace {

// The reply's "collects" when it is an array; null otherwise (the user centre then keeps its list).
const rapidjson::Value* collectsOf(const rapidjson::Value* data) {
    if (!data || !data->IsObject()) return nullptr;
    const auto it = data->FindMember("collects");
    return it != data->MemberEnd() && it->value.IsArray() ? &it->value : nullptr;
}

}  // namespace

void LoginManagerGatuHandler::onGatuSuccess(int32_t, CVGatuCell* cell, const rapidjson::Value* data) {
    const std::string api = cell ? cell->apiName : std::string();
    UserSession& account = userSession();
    if (api == GatuApi::getFavorites || api == GatuApi::getCollectByUser) {
        if (const rapidjson::Value* collects = collectsOf(data)) {
            if (api == GatuApi::getFavorites)
                account.setCollectedCollects(*collects);
            else
                account.setCreatedCollects(*collects);
            OutputDebugStringA("success!");
        }
    } else if (api == GatuApi::getUserInfoByUserId) {
        if (data && data->IsObject()) account.setUserInfo(*data);
    } else if (api == GatuApi::logout) {
        logA("accountservice.logout success!");
    }
    delete this;
}

void LoginManagerGatuHandler::onGatuFailure(int32_t, CVGatuCell* cell, std::string code, std::string) {
    if (cell && cell->apiName == GatuApi::logout) logString("accountservice.logout error:" + code);
    delete this;
}
