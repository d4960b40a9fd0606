// The signed-in user's record as the user-information reply describes it: texts as sent, three numbers
// read from their decimal form, and the membership tiers and badges taken from the bits of "visits".
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

struct CVUserInfo {
    CVUserInfo() = default;
    // Every member is read as text (a string as sent, an integer as its decimal text, anything else
    // empty); the numbers take the text's leading sign and digits, 0 when there are none or the value
    // does not fit its type.
    explicit CVUserInfo(const rapidjson::Value& json);

    std::string userId;
    std::string avatar;
    std::string nickName;
    std::string gender;
    int32_t visits = 0;
    int32_t userLevel = 0;
    std::string vip;
    int64_t vipExpire = 0;  // milliseconds since 1970 UTC

    bool svip = false;       // 0x1
    bool musician = false;   // 0x2
    bool official = false;   // 0x20
    bool talent = false;     // 0x40
    bool star = false;       // 0x80
    bool vipTier = false;    // 0x100
    bool bundleVip = false;  // 0x200
    bool listenVip = false;  // 0x400

    std::string json;  // the whole object, compact
};
