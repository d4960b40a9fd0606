// The gateway's checks of a recorded request.
#include "GatewayVerifier.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace testsupport {

namespace {

// Takes a recorded request apart and checks it as its receiver would, collecting every problem
// found instead of stopping at the first. verify() fills a GatewayCheck in order: path, data and
// parameters, header lines, then signature and time. The last two rest on the values decoded
// before them, so an early fault often shows up again as a signature mismatch. The static helpers
// hold the form encoding and the digests, and keep no state; the signing key is the verifier's
// only field.
const char kContentType[] = "application/x-www-form-urlencoded;charset=utf-8";

// Two lower-case digits a byte, high half first: 0xA3 gives "a3". The signature is compared as
// text, so the case matters.
std::string hex(const unsigned char* bytes, unsigned int count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

// Lines the transport itself writes, wherever it puts them.
bool isTransportHeader(const std::string& name) {
    static const char* const names[] = {"host",           "accept",    "accept-encoding",
                                        "content-length", "expect",    "transfer-encoding",
                                        "connection",     "user-agent"};
    // Compared in lower case because header names are case-insensitive in HTTP. The gateway's own
    // names are matched exactly, in isGatewayHeader().
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return std::find(std::begin(names), std::end(names), lower) != std::end(names);
}

bool isGatewayHeader(const std::string& name) {
    const auto& order = GatewayVerifier::headerOrder();
    return std::find(order.begin(), order.end(), name) != order.end();
}

// "a=1&b=2" into decoded pairs, in order.
std::vector<std::pair<std::string, std::string>> splitForm(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    while (start <= text.size()) {
        size_t amp = text.find('&', start);
        std::string item = text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        // Empty items are skipped, which lets a POST query begin with '&': "&k=v" gives the single
        // pair k, v. An item without '=' becomes a key with an empty value.
        if (!item.empty()) {
            size_t eq = item.find('=');
            // Split first, decode after: an encoded "%26" or "%3D" inside a value must not act as
            // a separator.
            pairs.emplace_back(
                GatewayVerifier::formDecode(item.substr(0, eq)),
                eq == std::string::npos ? std::string() : GatewayVerifier::formDecode(item.substr(eq + 1)));
        }
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return pairs;
}

}  // namespace

std::string GatewayCheck::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::string GatewayCheck::report() const {
    std::string out;
    for (const std::string& problem : problems) out += problem + "\n";
    return out;
}

const std::vector<std::string>& GatewayVerifier::headerOrder() {
    // The position in this list is the rank verify() compares. Content-Type stays last because it
    // ends the gateway's block of lines.
    static const std::vector<std::string> order = {
        "x-sid",      "x-uid", "x-dvtag", "x-rbid", "x-devid",  "x-reqbiz-ext", "x-nq",
        "x-location", "x-t",   "x-sign",  "x-pv",   "x-appkey", "x-features",   "Content-Type"};
    return order;
}

// Never fails: a '%' without two hex digits after it is kept as it stands. So "a%2Bb+c" gives "a+b
// c", while "a%2" comes back unchanged.
std::string GatewayVerifier::formDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string GatewayVerifier::formEncode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Walks unsigned bytes, since a negative char would be invalid for isalnum and would index
    // outside the digits. Each byte of a UTF-8 character is encoded on its own: C3 A9 becomes
    // "%C3%A9".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}

std::string GatewayVerifier::md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return hex(digest, length);
}

std::string GatewayVerifier::hmacSha256Hex(const std::string& key, const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    return hex(digest, length);
}

GatewayCheck GatewayVerifier::verify(const RecordedRequest& request, int64_t expectedTime,
                                     int64_t toleranceSeconds) const {
    GatewayCheck check;
    auto fail = [&check](const std::string& problem) { check.problems.push_back(problem); };

    // Path: /gw/<api>/<version>/, lower-case.
    const std::string prefix = "/gw/";
    // The prefix test comes first and fails for an empty path, so back() is never called on one.
    if (request.path.rfind(prefix, 0) != 0 || request.path.back() != '/') {
        fail("path is not /gw/<api>/<version>/: " + request.path);
    } else {
        // Drops the prefix and the closing slash: "/gw/a.b/1.0/" has 12 characters, 12 - 4 - 1 =
        // 7, leaving "a.b/1.0". Exactly one slash may remain, between API and version.
        std::string rest = request.path.substr(prefix.size(), request.path.size() - prefix.size() - 1);
        size_t slash = rest.find('/');
        if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos) {
            fail("path is not /gw/<api>/<version>/: " + request.path);
        } else {
            check.api = rest.substr(0, slash);
            check.version = rest.substr(slash + 1);
            std::string lower = rest;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            if (lower != rest) fail("path is not lower-case: " + request.path);
            if (check.api.empty() || check.version.empty())
                fail("path lacks API or version: " + request.path);
        }
    }

    // Data and parameters.
    auto query = splitForm(request.query);
    if (request.method == "GET") {
        if (request.query.rfind("data=", 0) != 0)
            fail("GET query does not start with data=: " + request.query);
        if (!request.body.empty()) fail("GET carries a body");
    } else if (request.method == "POST") {
        // The '&' is demanded even before the first parameter, since the data that would precede
        // it travels in the body.
        if (!request.query.empty() && request.query[0] != '&')
            fail("POST query is not \"\" or \"&k=v...\": " + request.query);
        // An '&' within the data would arrive as "%26", so a bare one means a second form field.
        if (request.body.rfind("data=", 0) != 0 || request.body.find('&') != std::string::npos)
            fail("POST body is not data=<encoded>: " + request.body.substr(0, 80));
        else
            check.data = formDecode(request.body.substr(5));
    } else {
        fail("method is " + request.method);
    }
    for (const auto& [key, value] : query) {
        // Only the first non-empty "data" of a GET is the data text; a "data" key in a POST query
        // lands in the parameters. A repeated key keeps its last value.
        if (request.method == "GET" && key == "data" && check.data.empty())
            check.data = value;
        else
            check.params[key] = value;
    }
    std::string lastParam;
    for (const auto& [key, value] : query) {
        if (key == "data") continue;
        // Compares decoded keys byte by byte, so upper case sorts before lower case. Equal
        // neighbours pass. "data" was skipped above because it leads the query whatever the other
        // keys are.
        if (key < lastParam) fail("parameters are not in key order");
        lastParam = key;
    }

    // Header lines: the gateway's in their fixed order, each once, values in the gateway's encoding;
    // everything after Content-Type is an extra header of the request.
    size_t lastIndex = 0;
    bool seenContentType = false;
    const auto& order = headerOrder();
    for (const std::string& line : request.headerLines) {
        size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        std::string raw = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        // Skipped before the order check, so these lines may stand anywhere and never show up as
        // extra headers.
        if (isTransportHeader(name)) continue;
        if (seenContentType) {
            check.extraHeaders.push_back(line);
            continue;
        }
        if (!isGatewayHeader(name)) {
            fail("a line before the gateway's Content-Type that is not the gateway's: " + line);
            continue;
        }
        size_t index = std::find(order.begin(), order.end(), name) - order.begin();
        // The rank alone would miss a name repeated directly after itself, hence the look into the
        // map.
        if (index < lastIndex || check.headers.count(name)) fail("header out of order or repeated: " + name);
        // Moves even after a failure, so one misplaced line is reported once: with x-t, x-sid,
        // x-uid only x-sid fails, as rank 0 after 8, and x-uid then follows 0 with 1.
        lastIndex = index;
        if (name == "Content-Type") {
            seenContentType = true;
            // This line alone has a blank after the colon; the others are "name:value" without
            // one.
            if (raw != std::string(" ") + kContentType) fail("Content-Type line is: " + line);
            continue;
        }
        if (raw.find(' ') != std::string::npos) fail("header value holds a blank: " + line);
        std::string value = formDecode(raw);
        // Decoding and encoding again must give the same text, which admits one spelling per
        // value: "%2f" fails because it comes back as "%2F", and "%41" because 'A' needs no
        // encoding.
        if (formEncode(value) != raw) fail("header value is not encoded as the gateway expects: " + line);
        check.headers[name] = value;
    }
    if (!seenContentType) fail("no Content-Type line");
    // Asks the map rather than header(), which gives "" both for an absent header and for one sent
    // empty.
    for (const char* required : {"x-t", "x-sign", "x-pv", "x-appkey"})
        if (!check.headers.count(required)) fail(std::string("missing header ") + required);

    // Signature, rebuilt from what arrived (an absent header is an empty value).
    std::string longitude, latitude;
    std::string location = check.header("x-location");
    if (!location.empty()) {
        // The header carries latitude first, the sign input longitude first: "30.5,120.1" ends the
        // input with "120.1&30.5&".
        size_t comma = location.find(',');
        latitude = location.substr(0, comma);
        longitude = comma == std::string::npos ? std::string() : location.substr(comma + 1);
    }
    std::string input;
    // The order is part of the signature. Data enters as its MD5 in hex, and every part is
    // followed by '&', the last and the empty ones too, so a missing value still keeps its place.
    for (const std::string& part :
         {check.header("x-dvtag"), check.header("x-uid"), check.header("x-reqbiz-ext"),
          check.header("x-appkey"), md5Hex(check.data), check.header("x-t"), check.api, check.version,
          check.header("x-sid"), check.header("x-rbid"), check.header("x-devid"), longitude, latitude}) {
        input += part;
        input += '&';
    }
    // Cut before signing: of 1100 bytes only the first 1023 count, and a change beyond them does
    // not alter the signature. signInput shows the cut text.
    if (input.size() > 1023) input.resize(1023);
    check.signInput = input;
    if (hmacSha256Hex(key_, input) != check.header("x-sign")) fail("x-sign does not match the sign input");

    // Time.
    std::string stamp = check.header("x-t");
    char* end = nullptr;
    long long t = std::strtoll(stamp.c_str(), &end, 10);
    // strtoll stops at the first character it cannot use, so "12a" leaves end at 'a'. The empty
    // text needs its own test, because there end already points at the terminator.
    if (stamp.empty() || *end != '\0') {
        // Reported without comparing times, as the parsed number would mean nothing.
        fail("x-t is not a number: " + stamp);
    } else if (std::llabs(t - expectedTime) > toleranceSeconds) {
        std::ostringstream text;
        text << "x-t " << t << " is not within " << toleranceSeconds << " s of " << expectedTime;
        fail(text.str());
    }
    return check;
}

}  // namespace testsupport
