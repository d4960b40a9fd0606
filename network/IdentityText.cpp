// The device identity's text helpers: random digits, version comparison, the key mask and hex.
#include "IdentityText.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <random>

namespace {

// One generator for the process, seeded once: re-seeding from the clock repeats values within a
// second.
template <typename Draw>
auto drawWith(Draw&& draw) {
    static std::mutex lock;
    static std::mt19937_64 engine(std::random_device{}());
    // Each draw advances the engine's state, so the lock is held until the draw has returned.
    std::lock_guard hold(lock);
    return draw(engine);
}

// Reads up to four dot-separated numbers from the left; the first thing that is neither digit nor
// dot ends the reading and leaves the later fields 0. "1.2b.3" gives 1, 2, 0, 0.
std::array<int64_t, 4> versionFields(const std::string& text) {
    std::array<int64_t, 4> fields{};
    size_t at = 0;
    for (int64_t& field : fields) {
        size_t start = at;
        int64_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Once another digit could overflow, further digits are skipped but still consumed, so
            // the dot after an overlong field is found.
            if (value < std::numeric_limits<int64_t>::max() / 10 - 9) value = value * 10 + (text[at] - '0');
            ++at;
        }
        if (at == start) break;
        field = value;
        if (at >= text.size() || text[at] != '.') break;
        ++at;
    }
    return fields;
}

}  // namespace

std::string randomDigits(int64_t low, int64_t high) {
    // The distribution requires low <= high.
    if (low > high) std::swap(low, high);
    return std::to_string(drawWith(
        [&](std::mt19937_64& engine) { return std::uniform_int_distribution<int64_t>(low, high)(engine); }));
}

int32_t randomNumber() {
    return drawWith([](std::mt19937_64& engine) {
        return std::uniform_int_distribution<int32_t>(0, std::numeric_limits<int32_t>::max())(engine);
    });
}

int compareVersions(const std::string& first, const std::string& second) {
    const auto a = versionFields(first);
    const auto b = versionFields(second);
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        // Fields are never negative, so this cannot overflow. "1.10" against "1.9" gives 10 - 9 =
        // 1, where comparing as text would order them the other way.
        const int64_t difference = a[i] - b[i];
        return static_cast<int>(std::clamp<int64_t>(difference, std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max()));
    }
    return 0;
}

std::string xorWithKey(const std::string& text, const std::string& key) {
    // Also keeps the modulo below from dividing by zero.
    if (key.empty()) return std::string();
    std::string out(text.size(), '\0');
    // The key repeats along the text, so applying the same key again restores it.
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i] ^ key[i % key.size()]);
    return out;
}

std::string toHexUpper(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, because a negative char would index before the digit table. Byte 0xAF becomes
    // "AF".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}
