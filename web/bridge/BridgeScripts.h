// The scripts the bridge runs in a page, and the escaping that keeps page text from becoming script or
// markup.
#pragma once

#include <string>

// The JSON text made safe to place inside a script: U+2028 and U+2029 written as escapes (a script
// would end a line there), and every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string scriptSafeJson(const std::string& json);

// window.RaRaduri._handleSuccessMessageFromNative({"ticket":<ticket>,"code":200},<json>); a call that
// gave no ticket gets {"code":200}, since an empty number would make the script unparsable.
std::string successScript(const std::string& ticket, const std::string& json);
// RaRaduri._handleErrorMessageFromNative({cv_ticket:'<ticket>'},<json>);
std::string errorScript(const std::string& ticket, const std::string& json);
// RaRaduri.fireEvent('<name>' , <json>);
std::string eventScript(const std::string& eventName, const std::string& json);

// The five characters that end text in HTML (& < > " ') as entities.
std::string htmlEscape(const std::string& text);

// A ticket the page may give: absent or empty, or 1 to 18 decimal digits. Anything else could end the
// script that carries the reply.
bool isAcceptableTicket(const std::string& ticket);
