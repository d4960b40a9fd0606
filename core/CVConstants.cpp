// The constants that need code: quality acceptance, folder names kept for the run, and the menu
// tables and play-bar flags made on first use.
#include "CVConstants.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "AppFolders.h"
#include "WinUtf.h"

bool qualityAccepts(const std::string& requested, const std::string& offered) {
    const auto from = std::find(SONG_QUALITY_CODES.begin(), SONG_QUALITY_CODES.end(), requested);
    return from != SONG_QUALITY_CODES.end() &&
           std::find(from, SONG_QUALITY_CODES.end(), offered) != SONG_QUALITY_CODES.end();
}

namespace {

// The folder's name, kept for the rest of the run (never destroyed: a worker may still ask while the
// process ends) so that references to it stay valid. The base folders are read at each call: a name
// fixed at the first call would send everything later to that folder, which in tests belongs to a test
// long gone, and brings it back after its removal.
template <typename Text>
const Text& keptName(Text name) {
    static auto* lock = new std::mutex;
    static auto* names = new std::set<Text>;
    std::lock_guard hold(*lock);
    return *names->insert(std::move(name)).first;
}

}  // namespace

const std::wstring& imageCacheFolder() { return keptName(getImageFolder()); }

const std::wstring& audioCacheFolder() { return keptName(getAudioFolder()); }

const std::string& audioCacheFolderUtf8() { return keptName(plat::wideToUtf8(audioCacheFolder())); }

const std::wstring& tempAudioFolder() { return keptName(getTempAudioFolder()); }

const std::wstring& audioCoverFolder() { return keptName(getAudioCoverFolder()); }

const std::wstring& importedSongsFolder() { return keptName(getImportedFolder() + L"/"); }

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
