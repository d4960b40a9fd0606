// The gateway's side of a request, for tests: takes a request the loopback service recorded apart the
// way the gateway does (path, query, form body, header lines) and checks what the gateway checks: the
// header lines' order and encoding, the signature recomputed from the decoded values with the test's
// key, and the request time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "RecordedRequest.h"

namespace testsupport {

struct GatewayCheck {
    std::vector<std::string> problems;           // empty when the request passed every check
    std::string api, version;                    // from the path
    std::string data;                            // decoded data text (query for GET, form body for POST)
    std::map<std::string, std::string> params;   // decoded extra query parameters
    std::map<std::string, std::string> headers;  // decoded gateway header values; absent ones are not listed
    std::vector<std::string> extraHeaders;       // "name:value" lines after the gateway's, as received
    std::string signInput;                       // as the gateway rebuilds it

    bool ok() const { return problems.empty(); }
    std::string header(const std::string& name) const;  // "" when absent
    std::string report() const;                         // the problems, one a line
};

class GatewayVerifier {
public:
    // key: the signing key the test gave the security library's stand-in.
    explicit GatewayVerifier(std::string key) : key_(std::move(key)) {}

    // expectedTime: the time the request should carry (the local clock, or the calibrated server
    // time); x-t must lie within the tolerance of it.
    GatewayCheck verify(const RecordedRequest& request, int64_t expectedTime,
                        int64_t toleranceSeconds = 5) const;

    // Gateway header names in the order they must appear.
    static const std::vector<std::string>& headerOrder();
    static std::string formDecode(const std::string& text);
    // The gateway's encoding of a value: letters, digits and "-_.~" stay, blank "+", else "%XX".
    static std::string formEncode(const std::string& text);
    static std::string md5Hex(const std::string& bytes);
    static std::string hmacSha256Hex(const std::string& key, const std::string& message);

private:
    std::string key_;
};

}  // namespace testsupport
