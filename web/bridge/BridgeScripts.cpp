// Building the bridge's reply and event scripts, and escaping page text for script and markup.
#include "bridge/BridgeScripts.h"

#include <cstdint>
#include <string_view>

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0.
size_t validSequence(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t min = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Appends json to out with what a script may not hold mended: ill-formed UTF-8 becomes U+FFFD and the
// line and paragraph separators their escapes. Runs of ASCII, nearly all of a reply, go in whole.
void appendScriptSafe(std::string& out, const std::string& json) {
    for (size_t i = 0; i < json.size();) {
        size_t ascii = i;
        while (ascii < json.size() && static_cast<uint8_t>(json[ascii]) < 0x80) ++ascii;
        out.append(json, i, ascii - i);
        i = ascii;
        if (i == json.size()) break;
        const size_t length = validSequence(json, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (length == 3 && json.compare(i, 2, "\xE2\x80") == 0 &&
            (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        } else {
            out.append(json, i, length);
        }
        i += length;
    }
}

}  // namespace

std::string scriptSafeJson(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    appendScriptSafe(out, json);
    return out;
}

std::string successScript(const std::string& ticket, const std::string& json) {
    // Built in one buffer: a reply of a few hundred songs is copied once, not once per piece.
    static constexpr std::string_view kCall = "window.RaRaduri._handleSuccessMessageFromNative(";
    std::string script;
    script.reserve(kCall.size() + ticket.size() + json.size() + 48);
    script += kCall;
    if (ticket.empty()) {
        script += "{\"code\":200}";
    } else {
        script += "{\"ticket\":";
        script += ticket;
        script += ",\"code\":200}";
    }
    script += ',';
    appendScriptSafe(script, json);
    script += ");";
    return script;
}

std::string errorScript(const std::string& ticket, const std::string& json) {
    return "RaRaduri._handleErrorMessageFromNative({cv_ticket:'" + ticket + "'}," + scriptSafeJson(json) +
           ");";
}

std::string eventScript(const std::string& eventName, const std::string& json) {
    return "RaRaduri.fireEvent('" + eventName + "' , " + scriptSafeJson(json) + ");";
}

std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool isAcceptableTicket(const std::string& ticket) {
    if (ticket.size() > 18) return false;
    for (const char c : ticket)
        if (c < '0' || c > '9') return false;
    return true;
}
