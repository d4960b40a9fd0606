// The preset table.
#include "effect/ReverbPreset.h"

// Builds the image attribute of a preset's icon and holds the one table of presets. Normal and
// highlighted differ only in the source rectangle, the left or right half of a 48x24 image.
std::wstring ReverbPreset::iconAttribute(bool highlighted) const {
    return std::wstring(L"file='") + iconFile + L"' source='" + (highlighted ? L"24,0,48,24" : L"0,0,24,24") +
           L"'";
}

const std::array<ReverbPreset, kReverbPresetCount>& reverbPresets() {
    // Fewer rows than kReverbPresetCount would still compile and leave null texts at the end, so
    // rows and count change together.
    static const std::array<ReverbPreset, kReverbPresetCount> table{{
        {L"  无音效", L"image\\effect\\effect_no.png"},
        {L"  演唱会", L"image\\effect\\effect_concert.png"},
        {L"  卧室", L"image\\effect\\effect_bedroom.png"},
        {L"  石屋", L"image\\effect\\effect_stonehouse.png"},
        {L"  剧院", L"image\\effect\\effect_theater.png"},
        {L"  洞穴", L"image\\effect\\effect_cave.png"},
        {L"  空巷", L"image\\effect\\effect_emptyalley.png"},
        {L"  城市", L"image\\effect\\effect_city.png"},
        {L"  停车场", L"image\\effect\\effect_park.png"},
        {L"  客厅", L"image\\effect\\effect_livingroom.png"},
        {L"  礼堂", L"image\\effect\\effect_hall.png"},
        {L"  大殿", L"image\\effect\\effect_basilica.png"},
    }};
    return table;
}
