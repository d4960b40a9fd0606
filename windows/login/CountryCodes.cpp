// Filling the country lists from the reply and finding the country of a chosen row.
#include "CountryCodes.h"

#include <iconv.h>

#include "CVJson.h"
#include "WinUtf.h"

namespace {

// The GB18030 bytes of a UTF-8 text; GB18030 encodes every Unicode character. A text iconv cannot read
// (not UTF-8) sorts after every convertible one, by its own bytes.
std::string gb18030Key(const std::string& text) {
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1)) return std::string("\xFF\xFF\xFF\xFF") + text;
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

bool Gb18030Less::operator()(const std::string& a, const std::string& b) const {
    const std::string ka = gb18030Key(a), kb = gb18030Key(b);
    if (ka != kb) return ka < kb;
    return a < b;  // never merge two different texts
}

CountryNameMap& countryCodeByName() {
    static CountryNameMap map;
    return map;
}

std::map<std::string, std::string>& prefixByCode() {
    static std::map<std::string, std::string> map;
    return map;
}

void fillCountryCodes(const rapidjson::Value& reply) {
    if (!reply.IsObject()) return;
    const auto list = reply.FindMember("countryCodeVOs");
    if (list == reply.MemberEnd() || !list->value.IsArray()) return;
    for (const rapidjson::Value& entry : list->value.GetArray()) {
        const std::string name = getJsonString(entry, "name");
        const std::string code = getJsonString(entry, "code");
        const std::string prefix = getJsonString(entry, "prefix");
        if (name.empty() || code.empty() || name.find('+') != std::string::npos) continue;
        countryCodeByName().emplace(name, code);
        prefixByCode().emplace(code, prefix);
    }
}

std::optional<CountryChoice> countryForRow(const std::wstring& rowText) {
    const std::string text = plat::wideToUtf8(rowText);
    const std::string name = text.substr(0, text.find('+'));
    const auto country = countryCodeByName().find(name);
    if (country == countryCodeByName().end()) return std::nullopt;
    const auto prefix = prefixByCode().find(country->second);
    if (prefix == prefixByCode().end()) return std::nullopt;
    return CountryChoice{country->second, prefix->second};
}

void resetCountryCodesForTests() {
    countryCodeByName().clear();
    prefixByCode().clear();
}
