// Reading the user record from the user-information reply.
#include "CVUserInfo.h"

#include <limits>

#include "CVJson.h"

namespace {

// The leading sign and digits of the text as a value of T; 0 without digits or beyond T's range.
template <typename T>
T leadingNumber(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    __int128 value = 0;
    bool digits = false;
    // One more than T's maximum is let through so that the minimum can still be read: for int32_t
    // the limit is 2147483648, and "-2147483648" passes.
    const __int128 limit = static_cast<__int128>(std::numeric_limits<T>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        value = value * 10 + (text[i] - '0');
        // Stopping here keeps a long run of digits from overflowing the 128-bit value.
        if (value > limit) return 0;
    }
    if (!digits) return 0;
    if (negative) value = -value;
    // Settles the case the limit left open: 2147483648 without a minus is refused here for
    // int32_t.
    if (value > std::numeric_limits<T>::max() || value < std::numeric_limits<T>::min()) return 0;
    return static_cast<T>(value);
}

}  // namespace

// The flags read the member visits, so it must stay declared before them in the header. "35" gives
// 0x23, which sets svip, musician and official.
CVUserInfo::CVUserInfo(const rapidjson::Value& object)
    : userId(getJsonString(object, "userId")),
      avatar(getJsonString(object, "avatar")),
      nickName(getJsonString(object, "nickName")),
      gender(getJsonString(object, "gender")),
      visits(leadingNumber<int32_t>(getJsonString(object, "visits"))),
      userLevel(leadingNumber<int32_t>(getJsonString(object, "userLevel"))),
      vip(getJsonString(object, "vip")),
      vipExpire(leadingNumber<int64_t>(getJsonString(object, "vipExpire"))),
      svip(visits & 0x1),
      musician(visits & 0x2),
      official(visits & 0x20),
      talent(visits & 0x40),
      star(visits & 0x80),
      vipTier(visits & 0x100),
      bundleVip(visits & 0x200),
      listenVip(visits & 0x400),
      json(jsonToString(object)) {}
