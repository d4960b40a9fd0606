// The process-wide country lists of the sign-in window: country name -> dialling code shown to the user,
// and dialling code -> the country code the service expects. Texts stay UTF-8 from the reply to the
// request. Names are ordered by their GB18030 bytes (the order of the Chinese names the list is made
// for; every name has a distinct GB18030 form, so none is lost or merged). Main thread only.
#pragma once

#include <rapidjson/document.h>

#include <map>
#include <optional>
#include <string>

struct Gb18030Less {
    bool operator()(const std::string& a, const std::string& b) const;
};

using CountryNameMap = std::map<std::string, std::string, Gb18030Less>;

CountryNameMap& countryCodeByName();
std::map<std::string, std::string>& prefixByCode();

// Adds the reply's "countryCodeVOs" (objects with "name", "code", "prefix"). An element without a name or
// a code is skipped, and so is a name holding "+" (its row could never be told apart from its code); an
// existing name or code keeps its first value.
void fillCountryCodes(const rapidjson::Value& reply);

struct CountryChoice {
    std::string code;    // dialling code, as shown
    std::string prefix;  // sent with the requests
};
// The country of a list row ("name" followed by its code): the text before the first "+" is the name.
// Empty when the name or its code is unknown.
std::optional<CountryChoice> countryForRow(const std::wstring& rowText);

void resetCountryCodesForTests();
