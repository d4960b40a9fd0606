#include "HotKeyText.h"

#include <string>

namespace {

std::wstring keyName(int32_t code) {
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) return std::wstring(1, wchar_t(code));
    if (code >= 0x70 && code <= 0x87) return L"F" + std::to_wstring(code - 0x70 + 1);
    if (code >= 0x60 && code <= 0x69) return L"Num" + std::to_wstring(code - 0x60);
    switch (code) {
        case 0x20:
            return L"Space";
        case 0x25:
            return L"Left";
        case 0x26:
            return L"Up";
        case 0x27:
            return L"Right";
        case 0x28:
            return L"Down";
        case 0x0D:
            return L"Enter";
        case 0x09:
            return L"Tab";
        case 0x1B:
            return L"Esc";
        case 0x21:
            return L"PageUp";
        case 0x22:
            return L"PageDown";
        case 0x23:
            return L"End";
        case 0x24:
            return L"Home";
        case 0x2D:
            return L"Insert";
        case 0x2E:
            return L"Delete";
        case 0xAD:
            return L"VolumeMute";
        case 0xAE:
            return L"VolumeDown";
        case 0xAF:
            return L"VolumeUp";
        case 0xB0:
            return L"MediaNext";
        case 0xB1:
            return L"MediaPrev";
        case 0xB3:
            return L"MediaPlayPause";
        default:
            return L"#" + std::to_wstring(code);
    }
}

}  // namespace

std::wstring hotKeyToText(const HotKeyInfo& key) {
    if (key.virtualKey == 0) return std::wstring();
    std::wstring text;
    if (key.ctrl) text += L"Ctrl+";
    if (key.shift) text += L"Shift+";
    if (key.alt) text += L"Alt+";
    return text + keyName(key.virtualKey);
}
