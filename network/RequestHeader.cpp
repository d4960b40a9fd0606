// The header members, in the order the service reads them.
#include "RequestHeader.h"

#include "CVAccountRecord.h"
#include "CVJson.h"
#include "CVTracker.h"
#include "DeviceIdentity.h"
#include "SystemFacts.h"
#include "TimeMillis.h"
#include "WinUtf.h"

namespace {

void addText(rapidjson::Value& object, const char* key, const std::string& text,
             rapidjson::Document::AllocatorType& allocator) {
    // The key is only referenced, so it must outlive the document (the callers pass literals),
    // while the text is copied into the allocator. The explicit size keeps any NUL inside the
    // text.
    object.AddMember(rapidjson::StringRef(key),
                     rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator),
                     allocator);
}

}  // namespace

std::string buildRequestHeader(rapidjson::Document& document, rapidjson::Value& model, bool withDeviceInfo,
                               const std::string& appVersion) {
    // Drops the document's former content but not its allocator's memory, so a model allocated
    // there stays valid.
    document.SetObject();
    auto& allocator = document.GetAllocator();
    rapidjson::Value header(rapidjson::kObjectType);
    addText(header, "platformId", "winClient", allocator);
    // Milliseconds since 1970 do not fit in 32 bits, hence the 64-bit value.
    header.AddMember("callId", rapidjson::Value(static_cast<int64_t>(currentTimeMillis())), allocator);
    if (appVersion.empty())
        header.AddMember("appVersion", kClientVersionNumber, allocator);
    else
        addText(header, "appVersion", appVersion, allocator);
    if (withDeviceInfo) {
        DeviceIdentity* identity = DeviceIdentity::getInstance();
        addText(header, "ua", identity->getUA(), allocator);
        addText(header, "ndid", identity->getNdid(), allocator);
        addText(header, "ndidToken", identity->getNdidToken(), allocator);
    }
    addText(header, "osVersion", getOSName(), allocator);
    addText(header, "resolution", getScreenResolution() + "*" + getScreenDpi(), allocator);
    const std::string token = CVAccountRecord::GetInstance().getAuthToken();
    // Without a token the member is left out altogether, not sent empty.
    if (!token.empty()) addText(header, "accessToken", token, allocator);
    addText(header, "ch", plat::wideToUtf8(getPartnerId()), allocator);
    addText(header, "dvtag", CVTracker::getInstance()->getDVTAG(), allocator);

    // AddMember moves its value: header and the caller's model are null afterwards, so the model
    // cannot be used for a second request.
    document.AddMember("header", header, allocator);
    document.AddMember("model", model, allocator);
    // The inner object is turned into text first and then stored as a string, so its quotes are
    // escaped in the result and the receiver has to parse twice:
    // {"requestStr":"{\"header\":...}"}.
    const std::string inner = jsonToString(document);

    // A separate document with its own allocator, so the caller's document still holds the inner
    // object after the call.
    rapidjson::Document outer(rapidjson::kObjectType);
    addText(outer, "requestStr", inner, outer.GetAllocator());
    return jsonToString(outer);
}
