// The development and test service override (CORVO_SERVICE_OVERRIDE).
#include "ServiceOverride.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "FileLogger.h"
#include "WinUtf.h"

namespace {

bool isHostPort(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' ||
              c == ']'))
            return false;
    return true;
}

}  // namespace

std::optional<ServiceOverride> ServiceOverride::parse(const std::string& text, std::string* error) {
    auto failed = [&](const std::string& why) {
        if (error) *error = why;
        return std::optional<ServiceOverride>();
    };
    // Nothing to parse is told from malformed text by its empty error text.
    if (text.empty()) return failed("");
    ServiceOverride result;
    size_t at = 0;
    // The bound includes text.size() so that a closing ';' ends cleanly: in "ca=/x;" (6
    // characters) the first item ends at 5, at becomes 6, substr gives an empty item that is
    // skipped, and at 7 ends the loop.
    while (at <= text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        at = end + 1;
        if (item.empty()) continue;
        // Splits at the first '=', so a value may itself hold '='. When a key is repeated, the
        // later value replaces the earlier.
        const size_t equals = item.find('=');
        if (equals == std::string::npos) return failed("no '=' in \"" + item + "\"");
        const std::string key = item.substr(0, equals);
        const std::string value = item.substr(equals + 1);
        if (key == "gateway") {
            if (!isHostPort(value)) return failed("gateway must be host[:port], not \"" + value + "\"");
            result.gatewayHost = value;
        } else if (key == "ca") {
            if (value.empty() || value[0] != '/') return failed("ca must be an absolute path");
            result.caFile = value;
        } else if (key == "pages") {
            const std::string scheme = "https://";
            if (value.rfind(scheme, 0) != 0 || !isHostPort(value.substr(scheme.size())))
                return failed("pages must be https://host[:port], not \"" + value + "\"");
            result.pageHost = value;
        } else if (key == "appkey") {
            result.appKey = value;
        } else {
            return failed("unknown key \"" + key + "\"");
        }
    }
    // A ca or appkey alone would redirect nothing, so it counts as malformed.
    if (result.gatewayHost.empty() && result.pageHost.empty())
        return failed("names neither gateway nor pages");
    if (error) error->clear();
    return result;
}

const ServiceOverride* ServiceOverride::fromEnvironment() {
    // Initialised on the first call, once even when threads race; later changes to the variable
    // have no effect, and the pointer returned stays the same for each caller.
    static const std::optional<ServiceOverride> read = [] {
        const char* text = std::getenv(kVariable);
        if (text == nullptr || *text == '\0') return std::optional<ServiceOverride>();
        std::string error;
        std::optional<ServiceOverride> parsed = parse(text, &error);
        if (!parsed) {
            // The terminal that set it hears of it at once, and the log once it is open.
            std::fprintf(stderr, "CorvoPC: %s ignored: %s\n", kVariable, error.c_str());
            logWStringOnceOpen(plat::utf8ToWide(std::string(kVariable) + " ignored: " + error));
        }
        return parsed;
    }();
    return read ? &*read : nullptr;
}
