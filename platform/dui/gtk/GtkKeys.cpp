// Key values to virtual keys: letters and digits by value, the rest from one table.
#include "gtk/GtkKeys.h"

#include <gdk/gdkkeysyms.h>

#include <utility>

#include "WinInput.h"

namespace dui::gtk {

namespace {

// Translates between GDK key values and virtual-key codes in both directions. Contiguous ranges
// are computed by offset, and the remaining keys are looked up in this table, which both functions
// scan from the top. Several key values may share one code, so the order matters on the way back:
// the first row with a code wins, and VK_TAB yields GDK_KEY_Tab rather than GDK_KEY_ISO_Left_Tab.
// Put a key's main value above its variants.
constexpr std::pair<unsigned int, int> kTable[] = {
    {GDK_KEY_BackSpace, VK_BACK},
    {GDK_KEY_Tab, VK_TAB},
    {GDK_KEY_ISO_Left_Tab, VK_TAB},
    {GDK_KEY_Return, VK_RETURN},
    {GDK_KEY_KP_Enter, VK_RETURN},
    {GDK_KEY_Escape, VK_ESCAPE},
    {GDK_KEY_space, VK_SPACE},
    {GDK_KEY_Page_Up, VK_PRIOR},
    {GDK_KEY_Page_Down, VK_NEXT},
    {GDK_KEY_End, VK_END},
    {GDK_KEY_Home, VK_HOME},
    {GDK_KEY_Left, VK_LEFT},
    {GDK_KEY_Up, VK_UP},
    {GDK_KEY_Right, VK_RIGHT},
    {GDK_KEY_Down, VK_DOWN},
    {GDK_KEY_Insert, VK_INSERT},
    {GDK_KEY_Delete, VK_DELETE},
    {GDK_KEY_Shift_L, VK_SHIFT},
    {GDK_KEY_Shift_R, VK_SHIFT},
    {GDK_KEY_Control_L, VK_CONTROL},
    {GDK_KEY_Control_R, VK_CONTROL},
    {GDK_KEY_Alt_L, VK_MENU},
    {GDK_KEY_Alt_R, VK_MENU},
    {GDK_KEY_Pause, VK_PAUSE},
    {GDK_KEY_Caps_Lock, VK_CAPITAL},
    {GDK_KEY_Super_L, VK_LWIN},
    {GDK_KEY_Super_R, VK_RWIN},
    {GDK_KEY_Menu, VK_APPS},
    {GDK_KEY_Num_Lock, VK_NUMLOCK},
    {GDK_KEY_Scroll_Lock, VK_SCROLL},
    {GDK_KEY_KP_Multiply, VK_MULTIPLY},
    {GDK_KEY_KP_Add, VK_ADD},
    {GDK_KEY_KP_Subtract, VK_SUBTRACT},
    {GDK_KEY_KP_Decimal, VK_DECIMAL},
    {GDK_KEY_KP_Divide, VK_DIVIDE},
    {GDK_KEY_semicolon, VK_OEM_1},
    {GDK_KEY_colon, VK_OEM_1},
    {GDK_KEY_equal, VK_OEM_PLUS},
    {GDK_KEY_plus, VK_OEM_PLUS},
    {GDK_KEY_comma, VK_OEM_COMMA},
    {GDK_KEY_less, VK_OEM_COMMA},
    {GDK_KEY_minus, VK_OEM_MINUS},
    {GDK_KEY_underscore, VK_OEM_MINUS},
    {GDK_KEY_period, VK_OEM_PERIOD},
    {GDK_KEY_greater, VK_OEM_PERIOD},
    {GDK_KEY_slash, VK_OEM_2},
    {GDK_KEY_question, VK_OEM_2},
    {GDK_KEY_grave, VK_OEM_3},
    {GDK_KEY_asciitilde, VK_OEM_3},
    {GDK_KEY_bracketleft, VK_OEM_4},
    {GDK_KEY_braceleft, VK_OEM_4},
    {GDK_KEY_backslash, VK_OEM_5},
    {GDK_KEY_bar, VK_OEM_5},
    {GDK_KEY_bracketright, VK_OEM_6},
    {GDK_KEY_braceright, VK_OEM_6},
    {GDK_KEY_apostrophe, VK_OEM_7},
    {GDK_KEY_quotedbl, VK_OEM_7},
    {GDK_KEY_AudioMute, VK_VOLUME_MUTE},
    {GDK_KEY_AudioLowerVolume, VK_VOLUME_DOWN},
    {GDK_KEY_AudioRaiseVolume, VK_VOLUME_UP},
    {GDK_KEY_AudioNext, VK_MEDIA_NEXT_TRACK},
    {GDK_KEY_AudioPrev, VK_MEDIA_PREV_TRACK},
    {GDK_KEY_AudioPlay, VK_MEDIA_PLAY_PAUSE},
};

}  // namespace

UINT virtualKeyFromKeyval(unsigned int keyval) {
    // Both letter cases give the same code, the capital's: GDK_KEY_c is 2 past GDK_KEY_a, so it
    // becomes 'A' + 2, or 'C'. Shift is not part of the result.
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + (keyval - GDK_KEY_A);
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
    // Keypad digits keep codes apart from the main row: GDK_KEY_KP_5 gives VK_NUMPAD0 + 5, not
    // '5'.
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return VK_NUMPAD0 + (keyval - GDK_KEY_KP_0);
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return VK_F1 + (keyval - GDK_KEY_F1);
    // Shifted digits keep their key's code.
    static constexpr unsigned int shiftedDigits[] = {
        GDK_KEY_parenright, GDK_KEY_exclam,      GDK_KEY_at,        GDK_KEY_numbersign, GDK_KEY_dollar,
        GDK_KEY_percent,    GDK_KEY_asciicircum, GDK_KEY_ampersand, GDK_KEY_asterisk,   GDK_KEY_parenleft};
    // The position in the array is the digit, as on a US keyboard: GDK_KEY_at stands at index 2
    // and gives '2'. The array must therefore start with the sign on the 0 key.
    for (unsigned int i = 0; i < 10; ++i)
        if (keyval == shiftedDigits[i]) return '0' + i;
    for (const auto& [k, vk] : kTable)
        if (k == keyval) return static_cast<UINT>(vk);
    // The presenter's key handler sends no key message for 0, but still offers the event to the
    // input method, so the key can produce text.
    return 0;
}

unsigned int keyvalFromVirtualKey(UINT vk) {
    // Returns the lower-case value, so a round trip loses the case: GDK_KEY_C gives 'C', which
    // comes back as GDK_KEY_c.
    if (vk >= 'A' && vk <= 'Z') return GDK_KEY_a + (vk - 'A');
    if (vk >= '0' && vk <= '9') return GDK_KEY_0 + (vk - '0');
    if (vk >= static_cast<UINT>(VK_NUMPAD0) && vk <= static_cast<UINT>(VK_NUMPAD0 + 9))
        return GDK_KEY_KP_0 + (vk - VK_NUMPAD0);
    if (vk >= static_cast<UINT>(VK_F1) && vk <= static_cast<UINT>(VK_F24)) return GDK_KEY_F1 + (vk - VK_F1);
    // Stops at the first row with this code, so VK_OEM_1 gives the semicolon and not the colon.
    for (const auto& [k, v] : kTable)
        if (static_cast<UINT>(v) == vk) return k;
    return 0;
}

}  // namespace dui::gtk
