// Turning a hot key into the text shown for it: modifier prefixes, then the key's name.
#include "HotKeyText.h"

namespace {

// The key's name; empty for a key that has none.
std::wstring keyName(int vk) {
    switch (vk) {
        case 0x20:
            return L"SPACE";
        case 0x25:
            return L"Left";
        case 0x26:
            return L"Up";
        case 0x27:
            return L"Right";
        case 0x28:
            return L"Down";
        default:
            break;
    }
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return std::wstring(1, static_cast<wchar_t>(vk));
    if (vk >= 0x70 && vk <= 0x7B) return L"F" + std::to_wstring(vk - 0x70 + 1);
    return std::wstring();
}

}  // namespace

HotKeyText hotKeyToText(bool shift, bool ctrl, bool alt, int virtualKey) {
    HotKeyText out;
    if (ctrl) out.text += L"Ctrl+";
    if (shift) out.text += L"Shift+";
    if (alt) out.text += L"Alt+";
    const std::wstring name = keyName(virtualKey);
    out.valid = !name.empty();
    out.text += name;
    return out;
}

std::wstring hotKeyToText(const HotKeyInfo& key) {
    return hotKeyToText(key.shift, key.ctrl, key.alt, key.virtualKey).text;
}
