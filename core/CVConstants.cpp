#include "CVConstants.h"

#include <algorithm>

#include "AppFolders.h"
#include "WinUtf.h"

bool qualityAccepts(const std::string& requested, const std::string& offered) {
    const auto from = std::find(SONG_QUALITY_CODES.begin(), SONG_QUALITY_CODES.end(), requested);
    return from != SONG_QUALITY_CODES.end() &&
           std::find(from, SONG_QUALITY_CODES.end(), offered) != SONG_QUALITY_CODES.end();
}

const std::wstring& imageCacheFolder() {
    static const std::wstring path = getImageFolder();
    return path;
}

const std::wstring& audioCacheFolder() {
    static const std::wstring path = getAudioFolder();
    return path;
}

const std::string& audioCacheFolderUtf8() {
    static const std::string path = plat::wideToUtf8(audioCacheFolder());
    return path;
}

const std::wstring& tempAudioFolder() {
    static const std::wstring path = getTempAudioFolder();
    return path;
}

const std::wstring& audioCoverFolder() {
    static const std::wstring path = getAudioCoverFolder();
    return path;
}

const std::wstring& importedSongsFolder() {
    static const std::wstring path = getImportedFolder() + L"/";
    return path;
}

std::map<std::string, bool>& playBarButtonFlags() {
    static std::map<std::string, bool> flags = {{"PlayPanel_PlayList", false},
                                                {"PlayPanel_PlayMode", false},
                                                {"PlayPanel_More", false},
                                                {"PlayPanel_SongQuality", false},
                                                {"PlayPanel_PlayEffects", false}};
    return flags;
}

std::vector<PopMenuItem>& playModeMenuItems() {
    static std::vector<PopMenuItem> items = {{L"RANDOM_MODE", L"随机播放", 0},
                                             {L"ORDER_MODE", L"顺序播放", 0},
                                             {L"ONESONG_MODE", L"单曲循环", 0},
                                             {L"LIST_MODE", L"列表循环", 0}};
    return items;
}

std::vector<PopMenuItem>& soundEffectMenuItems() {
    static std::vector<PopMenuItem> items;
    return items;
}
