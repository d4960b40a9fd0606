// One collect (a user's playlist on the service) as the service describes it: a value type of texts.
#pragma once

#include <rapidjson/document.h>

#include <string>

struct CVCollectInfo {
    CVCollectInfo() = default;
    // Every field is text: a string as sent, an integer as its decimal text, anything else empty. The id
    // is "collectId", or "listId" when "collectId" is missing or empty.
    explicit CVCollectInfo(const rapidjson::Value& json);
    // A collect the user has just created.
    CVCollectInfo(std::string id, std::string collectName, std::string collectLogo);

    std::string favFlag;  // whether the user favourited it, as sent
    std::string id;
    std::string collectName;
    std::string collectLogo;  // cover picture URL
    std::string songCount;
    std::string userName;  // the owner
    std::string description;
    std::string playCount;
};
