// Building a collect from the service's JSON or from its texts.
#include "CVCollectInfo.h"

#include <utility>

#include "CVJson.h"

// Turns a collect into plain texts, read field by field with getJsonString or moved in from three
// given texts, without ever failing on a missing field.
CVCollectInfo::CVCollectInfo(const rapidjson::Value& json)
    : favFlag(getJsonString(json, "favFlag")),
      id(getJsonString(json, "collectId")),
      collectName(getJsonString(json, "collectName")),
      collectLogo(getJsonString(json, "collectLogo")),
      songCount(getJsonString(json, "songCount")),
      userName(getJsonString(json, "userName")),
      description(getJsonString(json, "description")),
      playCount(getJsonString(json, "playCount")) {
    if (id.empty()) id = getJsonString(json, "listId");
}

// Inside each initializer the name means the parameter, not the member; unnamed fields stay empty.
CVCollectInfo::CVCollectInfo(std::string id, std::string collectName, std::string collectLogo)
    : id(std::move(id)), collectName(std::move(collectName)), collectLogo(std::move(collectLogo)) {}
