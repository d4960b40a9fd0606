// The twelve reverb presets the user picks from, from none to a great hall. A preset's index is the
// value handed to the reverb and the value stored in the settings.
#pragma once

#include <array>
#include <string>

struct ReverbPreset {
    const wchar_t* displayName;  // as shown in the list, two spaces first
    const wchar_t* iconFile;     // beside the program under res/; normal and highlighted side by side

    // The toolkit's image attribute of the 24x24 icon, normal or highlighted.
    std::wstring iconAttribute(bool highlighted) const;
};

inline constexpr size_t kReverbPresetCount = 12;
const std::array<ReverbPreset, kReverbPresetCount>& reverbPresets();
