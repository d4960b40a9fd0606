// The text a hot key is shown with, and which keys make a valid combination.
#include <gtest/gtest.h>

#include "HotKeyText.h"

namespace {

// Checks the text and validity of key combinations from a table, calling hotKeyToText with
// separate values and again with a HotKeyInfo, which must give the same text. Prefixes come out as
// Ctrl, Shift, Alt, although the arguments start with shift. A key without a name makes the
// combination invalid but keeps its prefixes, as in "Ctrl+".
TEST(HotKeyTextTest, PrefixesInOrderThenTheKeyName) {
    // Function keys are numbered from 0x70 for F1, so 0x74 is F5 and 0x7B is F12, the last one
    // accepted.
    const struct {
        bool shift, ctrl, alt;
        int vk;
        std::wstring text;
        bool valid;
    } cases[] = {
        {false, false, false, 0x74, L"F5", true},        {false, true, true, 0x74, L"Ctrl+Alt+F5", true},
        {true, true, false, 'A', L"Ctrl+Shift+A", true}, {true, true, true, 'Z', L"Ctrl+Shift+Alt+Z", true},
        {true, false, true, '0', L"Shift+Alt+0", true},  {false, false, false, '9', L"9", true},
        {false, false, false, 0x20, L"SPACE", true},     {false, true, false, 0x25, L"Ctrl+Left", true},
        {false, false, false, 0x26, L"Up", true},        {false, false, false, 0x27, L"Right", true},
        {false, false, false, 0x28, L"Down", true},      {false, false, false, 0x70, L"F1", true},
        {false, false, false, 0x7B, L"F12", true},       {false, false, false, 0x7C, L"", false},  // F13
        {false, true, false, 0xBC, L"Ctrl+", false},                                               // comma
        {true, false, false, 0xBA, L"Shift+", false},  // semicolon
        {false, false, true, 0x12, L"Alt+", false},    // a modifier alone
        {false, false, false, 'a', L"", false},        // lower case is no key code
        {false, false, false, 0x60, L"", false},       // keypad 0
    };
    for (const auto& c : cases) {
        const HotKeyText out = hotKeyToText(c.shift, c.ctrl, c.alt, c.vk);
        // The failure label prints the key code in decimal: 0x74 appears as 116.
        EXPECT_EQ(out.text, c.text) << c.vk;
        EXPECT_EQ(out.valid, c.valid) << c.vk;
        EXPECT_EQ(hotKeyToText(HotKeyInfo{c.shift, c.ctrl, c.alt, c.vk}), c.text) << c.vk;
    }
}

}  // namespace
