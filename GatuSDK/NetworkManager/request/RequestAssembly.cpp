// URL, form body and gateway header lines of a request that is already stamped and signed.
#include "request/RequestAssembly.h"

#include <algorithm>
#include <charconv>

#include "GatuConfig.h"
#include "request/AccountSession.h"

#ifndef GATU_HOST_ONLINE_1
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

constexpr bool unreservedByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// What becomes of each byte encoded: kept (0), a blank written "+" (1), or "%XX" (2); looked up rather
// than worked out at every byte of every header and body.
struct ByteKinds {
    unsigned char kind[256];
    constexpr ByteKinds() : kind() {
        for (int c = 0; c < 256; ++c)
            kind[c] = unreservedByte(static_cast<unsigned char>(c)) ? 0 : c == ' ' ? 1 : 2;
    }
};
constexpr ByteKinds kByteKinds;

// The encoded size of a text, and whether encoding leaves it as it is (then it is copied whole).
struct EncodingScan {
    size_t size;
    bool verbatim;
};

EncodingScan scanUrlComponent(std::string_view text) {
    size_t percents = 0;
    unsigned changed = 0;
    for (unsigned char c : text) {
        const unsigned kind = kByteKinds.kind[c];
        changed |= kind;
        percents += kind >> 1;
    }
    return {text.size() + 2 * percents, changed == 0};
}

// The built-in host of an environment and host family, as a literal.
std::string_view builtInHost(int environment, bool firstFamily) {
    switch (environment) {
        case 2:
            return firstFamily ? GATU_HOST_DAILY_1 : GATU_HOST_DAILY_2;
        case 1:
            return firstFamily ? GATU_HOST_PRE_1 : GATU_HOST_PRE_2;
        default:
            return firstFamily ? GATU_HOST_ONLINE_1 : GATU_HOST_ONLINE_2;
    }
}

// The configured host for the request, viewed where it is kept (the configuration, or the built-in
// literal), so that a URL is written without a copy of it.
std::string_view hostFor(bool firstFamily) {
    GatuConfig* config = GatuConfig::GetInstance();
    const std::string& override = config->environment == 2   ? config->dailyHost
                                  : config->environment == 1 ? config->preReleaseHost
                                                             : config->onlineHost;
    return override.empty() ? builtInHost(config->environment, firstFamily) : std::string_view(override);
}

// Replaces url with the request's prefix, keeping url's storage.
void writeUrlPrefix(std::string& url, std::string_view apiName, std::string_view version, bool useHttps,
                    bool firstFamily) {
    const std::string_view host = hostFor(firstFamily);
    url.clear();
    url.reserve(8 + host.size() + 4 + apiName.size() + version.size() + 2);
    url += useHttps ? "https://" : "http://";
    url += host;
    url += kPathPrefix;
    url += apiName;
    url += '/';
    url += version;
    url += '/';
}

void appendParams(std::string& out, const std::map<std::string, std::string>& params) {
    for (const auto& [key, value] : params) {
        out += '&';
        appendUrlComponent(out, key);
        out += '=';
        appendUrlComponent(out, value);
    }
}

}  // namespace

size_t encodedUrlComponentSize(std::string_view text) { return scanUrlComponent(text).size; }

namespace {

// Writes the encoding of text at next, which has room for encodedUrlComponentSize(text) bytes.
template <typename Byte>
void writeUrlComponent(Byte* next, std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        switch (kByteKinds.kind[c]) {
            case 0:
                *next++ = static_cast<Byte>(c);
                break;
            case 1:
                *next++ = static_cast<Byte>('+');
                break;
            default:
                *next++ = static_cast<Byte>('%');
                *next++ = static_cast<Byte>(hex[c >> 4]);
                *next++ = static_cast<Byte>(hex[c & 0x0F]);
        }
    }
}

// Appends the encoding of a text already scanned.
void appendScanned(std::string& out, std::string_view text, EncodingScan scan) {
    if (scan.verbatim) {
        out.append(text);
        return;
    }
    // Sized once to the exact result and written through a pointer: growing the text a byte at a time
    // costs more than the encoding, and room for the longest result would leave short texts on the heap.
    const size_t start = out.size();
    out.resize(start + scan.size);
    writeUrlComponent(out.data() + start, text);
}

}  // namespace

void appendUrlComponent(std::string& out, std::string_view text) {
    appendScanned(out, text, scanUrlComponent(text));
}

std::string encodeUrlComponent(std::string_view text) {
    std::string out;
    appendUrlComponent(out, text);
    return out;
}

namespace {

// "name:value", or "name;" for an empty value, written into `line` (empty on entry).
void writeHeaderLine(std::string& line, std::string_view name, std::string_view value) {
    line.reserve(name.size() + 1 + value.size());
    line += name;
    if (value.empty()) {
        line += ';';
    } else {
        line += ':';
        line += value;
    }
}

}  // namespace

std::string headerLine(std::string_view name, std::string_view value) {
    std::string line;
    writeHeaderLine(line, name, value);
    return line;
}

std::string builtInGatewayHost(int environment, bool firstFamily) {
    return std::string(builtInHost(environment, firstFamily));
}

std::string gatewayHost(bool firstFamily) { return std::string(hostFor(firstFamily)); }

std::string joinParams(const std::map<std::string, std::string>& params) {
    std::string out;
    appendParams(out, params);
    return out;
}

void composeGetUrlInto(std::string& url, std::string_view apiName, std::string_view version,
                       std::string_view data, bool useHttps, bool firstFamily,
                       const std::map<std::string, std::string>& params) {
    writeUrlPrefix(url, apiName, version, useHttps, firstFamily);
    url += "?data=";
    appendUrlComponent(url, data);
    appendParams(url, params);
}

void composePostInto(std::string& url, std::vector<uint8_t>& body, std::string_view apiName,
                     std::string_view version, std::string_view data, bool useHttps, bool firstFamily,
                     const std::map<std::string, std::string>& params) {
    writeUrlPrefix(url, apiName, version, useHttps, firstFamily);
    url += '?';
    appendParams(url, params);
    static const char kDataField[] = "data=";
    const size_t field = sizeof kDataField - 1;
    body.resize(field + encodedUrlComponentSize(data));
    std::copy(kDataField, kDataField + field, body.begin());
    writeUrlComponent(body.data() + field, data);
}

std::string composeGetUrl(std::string_view apiName, std::string_view version, std::string_view data,
                          bool useHttps, bool firstFamily, const std::map<std::string, std::string>& params) {
    std::string url;
    composeGetUrlInto(url, apiName, version, data, useHttps, firstFamily, params);
    return url;
}

std::string composePostUrl(std::string_view apiName, std::string_view version, std::string_view data,
                           bool useHttps, bool firstFamily, const std::map<std::string, std::string>& params,
                           std::string& body) {
    std::string url;
    writeUrlPrefix(url, apiName, version, useHttps, firstFamily);
    url += '?';
    appendParams(url, params);
    body.clear();
    body += "data=";
    appendUrlComponent(body, data);
    return url;
}

bool composeHeaderLinesInto(std::vector<std::string>& lines, std::string_view apiName,
                            std::string_view version, int64_t time, std::string_view sign,
                            std::string_view networkType, std::string_view longitude,
                            std::string_view latitude, std::string_view bizExt, const std::string& account) {
    size_t used = 0;
    if (apiName.empty() || version.empty()) {
        lines.clear();
        return false;
    }
    GatuConfig* config = GatuConfig::GetInstance();
    const AccountSession session = sessionOf(account);
    if (lines.capacity() < 16) lines.reserve(16);
    // The next line, emptied: one the vector holds already keeps its storage.
    auto next = [&lines, &used]() -> std::string& {
        if (used == lines.size()) lines.emplace_back();
        std::string& line = lines[used++];
        line.clear();
        return line;
    };
    // "name:encoded value", or "name;" when the encoded value is empty (see headerLine).
    auto add = [&next](std::string_view name, std::string_view value) {
        std::string& line = next();
        const EncodingScan scan = scanUrlComponent(value);
        // Exactly the line's size: a short new line then stays in the string itself, with no allocation.
        line.reserve(name.size() + 1 + scan.size);
        line += name;
        if (value.empty()) {
            line += ';';
        } else {
            line += ':';
            appendScanned(line, value, scan);
        }
    };
    if (!session.sid.empty()) add("x-sid", session.sid);
    if (!session.uid.empty()) add("x-uid", session.uid);
    add("x-dvtag", config->dvtag);
    add("x-rbid", config->channelId);
    add("x-devid", config->deviceId);
    add("x-reqbiz-ext", bizExt);
    if (!networkType.empty()) add("x-nq", networkType);
    if (!longitude.empty() && !latitude.empty()) {
        std::string location;
        location.reserve(latitude.size() + 1 + longitude.size());
        location += latitude;
        location += ',';
        location += longitude;
        add("x-location", location);
    }
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, time);
    add("x-t", std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
    add("x-sign", sign);
    add("x-pv", kProtocolVersion);
    add("x-appkey", config->appKey);
    if (config->features > 0) {
        const auto feature = std::to_chars(digits, digits + sizeof digits, config->features);
        add("x-features", std::string_view(digits, static_cast<size_t>(feature.ptr - digits)));
    }
    next() = kContentTypeLine;
    lines.resize(used);
    return true;
}

void appendHeaderLine(std::vector<std::string>& lines, std::string_view name, std::string_view value) {
    writeHeaderLine(lines.emplace_back(), name, value);
}

std::vector<std::string> composeHeaderLines(std::string_view apiName, std::string_view version, int64_t time,
                                            std::string_view sign, std::string_view networkType,
                                            std::string_view longitude, std::string_view latitude,
                                            std::string_view bizExt, const std::string& account) {
    std::vector<std::string> lines;
    composeHeaderLinesInto(lines, apiName, version, time, sign, networkType, longitude, latitude, bizExt,
                           account);
    return lines;
}
