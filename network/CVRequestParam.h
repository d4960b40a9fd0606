// One value of a typed gateway parameter map: a text, or a list of texts sent as a JSON array.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

struct CVRequestParam {
    CVRequestParam(std::string value) : text(std::move(value)), isText(true) {}
    CVRequestParam(std::vector<std::string> values) : list(std::move(values)), isText(false) {}

    std::string text;
    std::vector<std::string> list;
    bool isText;
};

// Parameter maps of the hub's gateway entry points; their iteration order carries no meaning.
using GatuParams = std::unordered_map<std::string, std::string>;
using GatuTypedParams = std::unordered_map<std::string, CVRequestParam>;
