// The fixed sections of the client's three ini files and the keys the client keeps in each: what a
// section line that cannot be read can be told to have been, by its keys' names.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

struct IniSectionLayout {
    std::string_view name;
    // The keys the client keeps in the section by these names.
    std::vector<std::string_view> keys;
    // The section also holds keys of other names (made from a user id or a picture address).
    bool otherKeys = false;
};

// The sections of the ini file of that name ("corvo_setting.ini"); null for any other file.
const std::vector<IniSectionLayout>* iniLayoutFor(std::string_view fileName);
// The most bytes the client's ini file of that name can hold, with room to spare: a file larger than
// this is not one the client wrote (0: no bound, not one of the client's files).
size_t iniLargestSize(std::string_view fileName);
