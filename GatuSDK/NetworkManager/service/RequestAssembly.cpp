// URL, form body and gateway header lines of a request that is already stamped and signed.
#include "service/RequestAssembly.h"

#include "GatuConfig.h"

#ifndef GATU_HOST_ONLINE_1
// The guard lets the build define each of the six hosts on its own; one it leaves undefined falls
// back to the value here.
#define GATU_HOST_ONLINE_1 "gw.corvo-gateway-a.invalid"
#endif
#ifndef GATU_HOST_PRE_1
#define GATU_HOST_PRE_1 "pre-gw.corvo-gateway-a.invalid"
#endif
#ifndef GATU_HOST_DAILY_1
#define GATU_HOST_DAILY_1 "daily-gw.corvo-gateway-a.invalid"
#endif
#ifndef GATU_HOST_ONLINE_2
#define GATU_HOST_ONLINE_2 "gw.corvo-gateway-b.invalid"
#endif
#ifndef GATU_HOST_PRE_2
#define GATU_HOST_PRE_2 "pre-gw.corvo-gateway-b.invalid"
#endif
#ifndef GATU_HOST_DAILY_2
#define GATU_HOST_DAILY_2 "daily-gw.corvo-gateway-b.invalid"
#endif

namespace {

const char kPathPrefix[] = "/gw/";
const char kProtocolVersion[] = "5.1";
const char kContentTypeLine[] = "Content-Type: application/x-www-form-urlencoded;charset=utf-8";

std::string urlPrefix(const std::string& apiName, const std::string& version, bool useHttps,
                      bool firstFamily) {
    std::string url = useHttps ? "https://" : "http://";
    url += gatewayHost(firstFamily);
    url += kPathPrefix;
    url += apiName;
    url += '/';
    url += version;
    url += '/';
    return url;
}

}  // namespace

std::string encodeUrlComponent(std::string text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Room for the worst case, every byte becoming "%XX", so the appends below never reallocate.
    out.reserve(text.size() * 3);
    // The bytes are read as unsigned because c >> 4 indexes hex: 0xE4 gives 14 and 4, so "%E4",
    // while a negative char would index before the table.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            // A literal "+" ends up here as "%2B", which keeps it distinct from the "+" written
            // for a blank.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string headerLine(const std::string& name, const std::string& value) {
    return value.empty() ? name + ";" : name + ":" + value;
}

std::string builtInGatewayHost(int environment, bool firstFamily) {
    switch (environment) {
        case 2:
            return firstFamily ? GATU_HOST_DAILY_1 : GATU_HOST_DAILY_2;
        case 1:
            return firstFamily ? GATU_HOST_PRE_1 : GATU_HOST_PRE_2;
        // Every number other than 1 and 2, negative ones included, counts as online.
        default:
            return firstFamily ? GATU_HOST_ONLINE_1 : GATU_HOST_ONLINE_2;
    }
}

std::string gatewayHost(bool firstFamily) {
    GatuConfig* config = GatuConfig::GetInstance();
    // The override is picked by environment alone, so one that is set serves both host families;
    // firstFamily matters only for the built-in hosts.
    const std::string& override = config->environment == 2   ? config->dailyHost
                                  : config->environment == 1 ? config->preReleaseHost
                                                             : config->onlineHost;
    return override.empty() ? builtInGatewayHost(config->environment, firstFamily) : override;
}

std::string joinParams(std::map<std::string, std::string> params) {
    std::string out;
    for (const auto& [key, value] : params) {
        // Each parameter brings its own leading "&", so the result can directly follow "?data=..."
        // and is empty for an empty map.
        out += '&';
        out += encodeUrlComponent(key);
        out += '=';
        out += encodeUrlComponent(value);
    }
    return out;
}

std::string composeGetUrl(std::string apiName, std::string version, std::string data, bool useHttps,
                          bool firstFamily, std::map<std::string, std::string> params) {
    std::string url = urlPrefix(apiName, version, useHttps, firstFamily);
    url += "?data=";
    url += encodeUrlComponent(std::move(data));
    url += joinParams(std::move(params));
    return url;
}

std::string composePostUrl(std::string apiName, std::string version, std::string data, bool useHttps,
                           bool firstFamily, std::map<std::string, std::string> params, std::string& body) {
    std::string url = urlPrefix(apiName, version, useHttps, firstFamily);
    url += '?';
    url += joinParams(std::move(params));
    // Replaces whatever body held. The data travels only here, never in the POST URL.
    body = "data=" + encodeUrlComponent(std::move(data));
    return url;
}

std::vector<std::string> composeHeaderLines(std::string apiName, std::string version, int64_t time,
                                            std::string sign, std::string networkType, std::string longitude,
                                            std::string latitude, std::string bizExt, std::string account) {
    std::vector<std::string> lines;
    if (apiName.empty() || version.empty()) return lines;
    GatuConfig* config = GatuConfig::GetInstance();
    std::string sid = config->GetSid(account);
    std::string uid = config->GetUid(account);
    // Only the value is encoded, so the colon after the name stays intact: a sign of "a+b="
    // becomes "x-sign:a%2Bb%3D".
    auto add = [&lines](const char* name, std::string value) {
        lines.push_back(headerLine(name, encodeUrlComponent(std::move(value))));
    };
    // Without a session these two lines are left out entirely, unlike the identity lines below,
    // which are sent as "name;" when empty.
    if (!sid.empty()) add("x-sid", sid);
    if (!uid.empty()) add("x-uid", uid);
    add("x-dvtag", config->dvtag);
    add("x-rbid", config->channelId);
    add("x-devid", config->deviceId);
    add("x-reqbiz-ext", bizExt);
    if (!networkType.empty()) add("x-nq", networkType);
    // Both coordinates are required, as in the signed text, but here latitude comes first. The
    // comma is encoded too: "30.1" and "120.2" give "x-location:30.1%2C120.2".
    if (!longitude.empty() && !latitude.empty()) add("x-location", latitude + "," + longitude);
    add("x-t", std::to_string(time));
    add("x-sign", sign);
    add("x-pv", kProtocolVersion);
    add("x-appkey", config->appKey);
    if (config->features > 0) add("x-features", std::to_string(config->features));
    // Added directly, because add would encode the "/", "=" and ";" inside the value.
    lines.push_back(kContentTypeLine);
    return lines;
}
