// Stand-in for the security library's locator: tells the caller which folder holds the library.
#include <cstring>
#include <string>

#include "WinUtf.h"
#include "ZenSafeSdk.h"
#include "ZenSafeStandInState.h"

namespace {

class SdkDirectory final : public ISdkDirectory {
public:
    bool GetSDKDirectoryPath(char16_t* buf, int capacity) override {
        if (!buf || capacity <= 0 || zensafe_standin::sdkDirectoryFails()) return false;
        // An override that is set but empty is not replaced by the library's own folder; it makes
        // the call fail below.
        std::string folder = zensafe_standin::sdkDirectoryOverride().value_or(zensafe_standin::ownFolder());
        if (folder.empty()) return false;
        std::string bytes = plat::wideToUtf16le(plat::utf8ToWide(folder));
        size_t units = bytes.size() / 2;
        // One unit is for the terminator: a folder of 8 units needs capacity 9. A shorter buffer
        // is refused untouched, never filled with a cut path.
        if (units + 1 > static_cast<size_t>(capacity)) return false;
        for (size_t i = 0; i < units; ++i) {
            // Low byte first: 0x41, 0x00 gives 0x0041. The unsigned casts stop bytes from 0x80 up
            // being sign-extended into the other half.
            buf[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
        }
        buf[units] = u'\0';
        return true;
    }
};

SdkDirectory directoryInterface;

}  // namespace

ZENSAFE_EXPORT int QueryInterface(uint32_t id, void** out) {
    if (!out) return 0;
    *out = nullptr;
    if (id != ZENSAFE_IID_SDK_DIRECTORY || zensafe_standin::interfaceRefused(id)) return 0;
    *out = static_cast<ISdkDirectory*>(&directoryInterface);
    return 1;
}
