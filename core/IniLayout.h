// The fixed sections of the client's three ini files and, where a section's keys are fixed, those keys:
// what a section line that cannot be read can be told to have been.
#pragma once

#include <string_view>
#include <vector>

struct IniSectionLayout {
    std::string_view name;
    // Every key the client keeps in the section; empty when it also holds keys of other names (made
    // from a user id or a picture address).
    std::vector<std::string_view> keys;
};

// The sections of the ini file of that name ("corvo_setting.ini"); null for any other file.
const std::vector<IniSectionLayout>* iniLayoutFor(std::string_view fileName);
