// The open state of the play bar's pop-up menus, by key.
#include "PopRegistry.h"

// Keeps one open flag per play-bar menu in a map built on the first call. The map stores bare
// pointers, so its keys are literals that last as long as the program.
PopRegistry& popRegistry() {
    static PopRegistry registry = {{L"PlayPanel_PlayList", false},
                                   {L"PlayPanel_PlayMode", false},
                                   {L"PlayPanel_More", false},
                                   {L"PlayPanel_SongQuality", false},
                                   {L"PlayPanel_PlayEffects", false}};
    return registry;
}

const wchar_t* registryKey(const wchar_t* key) {
    if (key == nullptr || *key == 0) return nullptr;
    const auto it = popRegistry().find(key);
    return it == popRegistry().end() ? nullptr : it->first;
}

// The key is resolved first because operator[] would insert an unknown one.
bool isPopOpen(const wchar_t* key) {
    const wchar_t* own = registryKey(key);
    return own != nullptr && popRegistry()[own];
}

void resetPopRegistry() {
    for (auto& entry : popRegistry()) entry.second = false;
}
