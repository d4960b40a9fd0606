// The error map of failed loads.
#include "LoadErrors.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace plat::cef {

// Turns a failed load's GError into one of the runtime's network error numbers, and turns such
// numbers into their "net::" names. The domain is tested before the code because GLib numbers
// codes separately in each domain, so the same integer means different things in two domains. A
// code without a mapping in its domain is not final: control goes on to a search of the message
// text, and just what that also misses becomes ERR_FAILED. A null error is answered with
// ERR_FAILED at once.
cef_errorcode_t loadErrorCode(const GError* error) {
    if (!error) return ERR_FAILED;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED:
                return ERR_ABORTED;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
                return ERR_UNKNOWN_URL_SCHEME;
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
                return ERR_FILE_NOT_FOUND;
            default:
                // Leaves the switch, not the function: the error can still be recognised by its
                // message below.
                break;
        }
    }
    if (error->domain == WEBKIT_POLICY_ERROR) {
        if (error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) return ERR_UNKNOWN_URL_SCHEME;
        if (error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) return ERR_ABORTED;
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CANCELLED:
                return ERR_ABORTED;
            case G_IO_ERROR_CONNECTION_REFUSED:
                return ERR_CONNECTION_REFUSED;
            case G_IO_ERROR_TIMED_OUT:
                return ERR_TIMED_OUT;
            case G_IO_ERROR_HOST_NOT_FOUND:
                return ERR_NAME_NOT_RESOLVED;
            case G_IO_ERROR_NOT_FOUND:
                return ERR_FILE_NOT_FOUND;
            default:
                break;
        }
    }
    // Every resolver code counts as a name failure, so the code itself is not looked at.
    if (error->domain == G_RESOLVER_ERROR) return ERR_NAME_NOT_RESOLVED;
    // The network process reports some transport failures only in words.
    const char* message = error->message ? error->message : "";
    // The first phrase found wins, and the match is case-sensitive: "Connection refused" matches,
    // "connection refused" does not.
    if (std::strstr(message, "Connection refused")) return ERR_CONNECTION_REFUSED;
    if (std::strstr(message, "resolve") || std::strstr(message, "Name or service not known"))
        return ERR_NAME_NOT_RESOLVED;
    if (std::strstr(message, "timed out")) return ERR_TIMED_OUT;
    return ERR_FAILED;
}

// Knows more numbers than loadErrorCode returns, the certificate errors among them. ERR_FAILED has
// no case of its own and gets its name from the default.
std::string errorName(int code) {
    switch (code) {
        case ERR_ABORTED:
            return "net::ERR_ABORTED";
        case ERR_FILE_NOT_FOUND:
            return "net::ERR_FILE_NOT_FOUND";
        case ERR_TIMED_OUT:
            return "net::ERR_TIMED_OUT";
        case ERR_CONNECTION_REFUSED:
            return "net::ERR_CONNECTION_REFUSED";
        case ERR_NAME_NOT_RESOLVED:
            return "net::ERR_NAME_NOT_RESOLVED";
        case ERR_CERT_COMMON_NAME_INVALID:
            return "net::ERR_CERT_COMMON_NAME_INVALID";
        case ERR_CERT_DATE_INVALID:
            return "net::ERR_CERT_DATE_INVALID";
        case ERR_CERT_AUTHORITY_INVALID:
            return "net::ERR_CERT_AUTHORITY_INVALID";
        case ERR_UNKNOWN_URL_SCHEME:
            return "net::ERR_UNKNOWN_URL_SCHEME";
        case ERR_UNSAFE_REDIRECT:
            return "net::ERR_UNSAFE_REDIRECT";
        case ERR_OUT_OF_MEMORY:
            return "net::ERR_OUT_OF_MEMORY";
        case ERR_FILE_TOO_BIG:
            return "net::ERR_FILE_TOO_BIG";
        default:
            return "net::ERR_FAILED";
    }
}

}  // namespace plat::cef
