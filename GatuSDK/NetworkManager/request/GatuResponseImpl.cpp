// Gateway replies: filled from the transport's status, body and raw header bytes.
#include "request/GatuResponseImpl.h"

#include <json/reader.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <string_view>

#include "HttpResponse.h"
#include "request/GatuRequestImpl.h"

namespace {

const char kRetCodeHeader[] = "x-retcode";
const char kServerTimeHeader[] = "x-systime";
// Answer for a body that carries no readable result: "服务器异常" ("server error"), in UTF-8 like
// every other narrow text the host receives.
const char kFallbackMessage[] = "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xE5\xBC\x82\xE5\xB8\xB8";

// The tolerant reader the response data has always come from (comments allowed, text after the first
// value ignored). A reader that gives up (nesting beyond its limit) counts as no JSON. One per call:
// it is read rarely now, and a reader kept per thread would outlive threads that never finish.
bool parseJson(const std::string& text, Json::Value& out) {
    Json::Reader reader;
    try {
        return reader.parse(text.data(), text.data() + text.size(), out, false);
    } catch (...) {
        return false;
    }
}

// What a reply's result depends on, found in one pass over the body without building a tree: whether
// the first value is an object, and the first entry of its last "ret" member (a repeated member
// replaces the earlier one, as it does in the tree).
class RetScan : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RetScan> {
public:
    bool rootIsObject = false;
    bool retIsArray = false;     // the last root "ret" is an array
    bool retHasEntry = false;    // ... with at least one entry
    bool firstIsString = false;  // ... the first of which is a string
    // That string's "code::message" split at its first "::", taken from the reader's text as it comes
    // rather than kept whole and split after; both empty when it has no "::".
    RetInfo firstParts;

    bool Default() { return value(false); }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (!value(false)) return false;
        if (takingFirst_) {
            const std::string_view entry(text, length);
            const size_t split = entry.find("::");
            if (split != std::string_view::npos) {
                firstParts.code.assign(entry.substr(0, split));
                firstParts.message.assign(entry.substr(split + 2));
            }
            firstIsString = true;
            takingFirst_ = false;
        }
        return true;
    }
    bool StartObject() {
        if (depth_ == 0) rootIsObject = true;
        if (!value(false)) return false;
        ++depth_;
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        nextIsRet_ = depth_ == 1 && std::string_view(text, length) == "ret";
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        --depth_;
        return true;
    }
    bool StartArray() {
        if (!value(true)) return false;
        ++depth_;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth_;
        if (depth_ == 1) inRet_ = false;
        return true;
    }

private:
    // Called at the start of every value; array: the value is an array.
    bool value(bool array) {
        takingFirst_ = false;
        if (nextIsRet_) {
            nextIsRet_ = false;
            retIsArray = array;
            retHasEntry = firstIsString = false;
            firstParts.code.clear();
            firstParts.message.clear();
            inRet_ = array;
        } else if (inRet_ && depth_ == 2 && !retHasEntry) {
            retHasEntry = true;
            takingFirst_ = true;  // a String call follows at once when the entry is a string
        }
        return true;
    }

    int depth_ = 0;
    bool nextIsRet_ = false;
    bool inRet_ = false;
    bool takingFirst_ = false;
};

RetInfo retInfoOfEntry(bool isString, const std::string& text) {
    RetInfo info;
    if (isString) {
        const size_t split = text.find("::");
        if (split != std::string::npos) {
            info.code = text.substr(0, split);
            info.message = text.substr(split + 2);
        }
    }
    return info;
}

}  // namespace

GatuResponseImpl::~GatuResponseImpl() {
    retInfo.reset();
    GatuRequestImpl::Destroy(request);
    request = nullptr;
}

GatuResponseImpl* GatuResponseImpl::buildResponse(const HttpResponse* httpResponse, GatuRequest* request) {
    if (!httpResponse) return nullptr;
    auto* response = new GatuResponseImpl();
    response->statusCode = httpResponse->statusCode;
    // As bytes from a pointer: from the vector's own iterators the text would be built in a temporary
    // first (an allocation and a copy more per reply).
    response->body.assign(reinterpret_cast<const char*>(httpResponse->body.data()),
                          httpResponse->body.size());
    response->request = request;
    const std::vector<uint8_t>& raw = httpResponse->headerData;
    const std::string_view block(reinterpret_cast<const char*>(raw.data()), raw.size());
    response->headerBlock_.assign(block.substr(0, block.find('\0')));
    if (!response->body.empty()) {
        response->retInfo = std::make_unique<RetInfo>(parseRetInfo(response->body));
    } else {
        response->retInfo = std::make_unique<RetInfo>(
            RetInfo{std::to_string(httpResponse->statusCode), httpResponse->errorMessage});
    }
    return response;
}

Json::Value GatuResponseImpl::GetResponseData() {
    // A reader's partial result would look like data the server never sent.
    std::call_once(dataRead_, [this] {
        if (!parseJson(body, data_)) data_ = Json::Value();
    });
    return data_;
}

GatuResponseImpl* GatuResponseImpl::withoutExchange(GatuRequest* request, std::string code) {
    auto* response = new GatuResponseImpl();
    response->request = request;
    response->retInfo = std::make_unique<RetInfo>(RetInfo{std::move(code), std::string()});
    return response;
}

RetInfo GatuResponseImpl::parseRetInfo(const std::string& body) {
    // The strict reader first, iteratively (no nesting can exhaust the stack) and stopping after the
    // first value as the tolerant reader does; what it refuses (comments, numbers beyond a double, loose
    // escapes) the tolerant reader decides, so the result never depends on which of them read the body.
    RetScan scan;
    // The reader's work stack starts in a buffer of this frame, so a usual reply allocates nothing; a
    // deeper one spills into the pool's own blocks, freed with it. (A reader kept per thread would
    // hold its stack past the end of threads that never finish, such as pool workers at exit.)
    char stackBuffer[1024];
    rapidjson::MemoryPoolAllocator<> stackPool(stackBuffer, sizeof(stackBuffer));
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>> reader(
        &stackPool, 256);
    rapidjson::MemoryStream bytes(body.data(), body.size());
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag;
    if (reader.Parse<kFlags>(bytes, scan)) {
        if (scan.rootIsObject && scan.retIsArray && scan.retHasEntry) {
            if (!scan.firstIsString) return RetInfo{};
            return std::move(scan.firstParts);
        }
        return retInfoOf(nullptr);
    }
    Json::Value root;
    return retInfoOf(parseJson(body, root) ? &root : nullptr);
}

RetInfo GatuResponseImpl::retInfoOf(const Json::Value* parsed) {
    if (parsed && parsed->isObject()) {
        const Json::Value& ret = (*parsed)["ret"];
        if (ret.isArray() && !ret.empty()) {
            const Json::Value& first = ret[0];
            return retInfoOfEntry(first.isString(), first.isString() ? first.asString() : std::string());
        }
    }
    return RetInfo{"FAIL_SYSTEM_ERROR", kFallbackMessage};
}

namespace {

// Calls use(name, value) for every "name: value" line of a header block, in order: CR LF lines split at
// their first ": "; other lines, and bytes after the last CR LF, are skipped.
template <typename Use>
void forEachHeaderLine(std::string_view text, Use&& use) {
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string_view::npos; start = end + 2) {
        const std::string_view line = text.substr(start, end - start);
        const size_t split = line.find(": ");
        if (split != std::string_view::npos) use(line.substr(0, split), line.substr(split + 2));
    }
}

}  // namespace

std::map<std::string, std::string> GatuResponseImpl::parseHeaders(std::string_view raw) {
    std::map<std::string, std::string> headers;
    forEachHeaderLine(raw.substr(0, raw.find('\0')), [&](std::string_view name, std::string_view value) {
        headers[std::string(name)].assign(value);
    });
    return headers;
}

std::map<std::string, std::string> GatuResponseImpl::GetHeaders() {
    std::call_once(headersRead_, [this] {
        if (!headerBlock_.empty()) headers = parseHeaders(headerBlock_);
    });
    return headers;
}

std::string GatuResponseImpl::header(std::string_view name) const {
    if (headerBlock_.empty()) {
        auto it = headers.find(std::string(name));
        return it == headers.end() ? std::string() : it->second;
    }
    std::string_view found;
    bool seen = false;
    forEachHeaderLine(headerBlock_, [&](std::string_view key, std::string_view value) {
        if (key != name) return;
        found = value;
        seen = true;
    });
    return seen ? std::string(found) : std::string();
}

bool GatuResponseImpl::IsSuccess() { return statusCode == 200 && retInfo && retInfo->code == "SUCCESS"; }

// Only a reply that says so counts: a success or a failed transfer carries no "x-retcode" and must
// not be parked for a login.
bool GatuResponseImpl::IsSessionExpired() { return header(kRetCodeHeader) == "FAIL_SYS_SESSION_EXPIRED"; }

bool GatuResponseImpl::IsRequestExpired() { return header(kRetCodeHeader) == "FAIL_SYS_REQUEST_EXPIRED"; }

std::string GatuResponseImpl::GetServerTime() { return header(kServerTimeHeader); }
