// CVRadio: the radio request and how its songs reach the library and the roam list.
#include "CVRadio.h"

#include <memory>
#include <vector>

#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVMusicPlaylistManagerBase.h"
#include "CVNetWork.h"
#include "ToastPresenter.h"
#include "WinDebug.h"

namespace {

constexpr int kSongsPerRequest = 20;

// The array under the key, or null when the key is missing or holds something else.
const rapidjson::Value* arrayMember(const rapidjson::Value* data, const char* key, bool& present) {
    present = false;
    if (!data || !data->IsObject()) return nullptr;
    auto member = data->FindMember(key);
    if (member == data->MemberEnd()) return nullptr;
    present = true;
    return member->value.IsArray() ? &member->value : nullptr;
}

}  // namespace

CVRadio* CVRadio::GetInstance() {
    static CVRadio* radio = new CVRadio();  // lives for the process
    return radio;
}

std::wstring CVRadio::toastText(int type) {
    switch (type) {
        case kDifferent:
            return L"正在播放随心而听电台";
        case kGuess:
            return L"正在播放猜你喜欢电台";
        case kPrivate:
            return L"正在播放私人电台";
        default:
            return std::wstring();
    }
}

void CVRadio::getRadioSongs(int type, bool showToast) {
    rapidjson::Document document;
    document.SetObject();
    auto& allocator = document.GetAllocator();
    rapidjson::Value model(rapidjson::kObjectType);
    model.AddMember("radioType", type, allocator);
    model.AddMember("limit", kSongsPerRequest, allocator);
    model.AddMember("extraId", 0, allocator);
    CVNetWork* hub = CVNetWork::getInstance();
    hub->cancelRequest(requestId_.exchange(0));
    requestId_.store(hub->requestGatuJson(kRadioApi, document, model, this, ""));
    radioType_.store(type);
    showToast_.store(showToast);
}

void CVRadio::onGatuSuccess(int32_t, CVGatuCell*, const rapidjson::Value* data) {
    // "list" wins whenever it is there, even when it is not an array and "songs" is.
    bool present = false;
    const rapidjson::Value* songs = arrayMember(data, "list", present);
    if (!present) songs = arrayMember(data, "songs", present);

    std::vector<CVMusic*> musics;
    std::vector<std::string> songIds;
    if (songs)
        for (const auto& song : songs->GetArray()) {
            auto music = std::make_unique<CVMusic>(song);
            // An element that names no song cannot be played or cached.
            if (!music->isValid()) continue;
            songIds.push_back(music->songId);
            musics.push_back(music.release());
        }
    CVMusicManager::sharedMusicLibrary()->addRemoteMusics(musics, false);
    const int type = radioType_.load();
    if (CVMusicPlaylistManagerBase* playlists = CVMusicManager::sharedPlaylistManager())
        playlists->playRoamSongs(songIds, 0, true, L"roam", type);
    if (showToast_.load()) {
        const std::wstring text = toastText(type);
        if (!text.empty()) toastPresenter().postToast(text);
    }
}

void CVRadio::onGatuFailure(int32_t, CVGatuCell*, std::string, std::string) { OutputDebugStringA("456"); }
