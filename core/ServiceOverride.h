// Where a development or test run finds the service instead of the compiled-in hosts: read once at
// start-up from CORVO_SERVICE_OVERRIDE. Unset, the program talks to its usual hosts. It only names hosts
// and the CA their certificates are checked against; TLS verification stays on.
#pragma once

#include <optional>
#include <string>

struct ServiceOverride {
    std::string gatewayHost;  // "host[:port]" of the API gateway
    std::string caFile;       // PEM file the gateway's and the pages' certificates are verified against
    std::string pageHost;     // "https://host[:port]" under which the named pages are loaded
    std::string appKey;       // the gateway's application key, for builds that compile none in

    static constexpr const char* kVariable = "CORVO_SERVICE_OVERRIDE";

    // "gateway=127.0.0.1:4433;ca=/tmp/ca.pem;pages=https://127.0.0.1:4434;appkey=..." (any order).
    // Nothing when the text is empty; an error text when it is malformed (unknown key, a page host
    // that is not https://, a gateway host with a scheme or path, a CA file that is not an absolute
    // path), so a typo never silently sends traffic to the compiled-in service.
    static std::optional<ServiceOverride> parse(const std::string& text, std::string* error);
    // The variable as the process started with it; null when unset or empty. A malformed value is
    // reported once on stderr and in the log, and ignored.
    static const ServiceOverride* fromEnvironment();
};
