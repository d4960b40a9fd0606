// Folder names composed from the platform's special folders.
#include "AppFolders.h"

#include "WinFolders.h"

namespace {

// The whole path, however long: a folder cut to fit a buffer would send files elsewhere.
std::wstring specialFolder(REFKNOWNFOLDERID id) { return plat::knownFolder(id); }

// An unknown base must not turn "<base>/cache" into a folder at the file-system root, nor a relative
// one into a folder under the working directory.
std::wstring under(const std::wstring& base, const wchar_t* name) {
    if (base.empty() || base.front() != plat::kPathSeparator) return {};
    return base + plat::kPathSeparator + name;
}

}  // namespace

std::wstring getAppDataFolder() { return under(specialFolder(FOLDERID_RoamingAppData), L"Corvo"); }
std::wstring getCacheFolder() { return under(getAppDataFolder(), L"cache"); }
std::wstring getImageFolder() { return under(getCacheFolder(), L"image"); }
std::wstring getAudioFolder() { return under(getCacheFolder(), L"audio"); }
std::wstring getAudioCoverFolder() { return under(getCacheFolder(), L"audio-cover"); }
std::wstring getTempAudioFolder() { return under(getCacheFolder(), L"temp-audio"); }
std::wstring getMusicFolder() { return under(specialFolder(FOLDERID_Music), L"CorvoMusic"); }
std::wstring getImportedFolder() { return under(getMusicFolder(), L"Imported"); }
std::wstring getAppIniPath() { return under(getAppDataFolder(), L"corvo.ini"); }
std::wstring getInfoIniPath() { return under(getAppDataFolder(), L"corvo_info.ini"); }
std::wstring getSettingIniPath() { return under(getAppDataFolder(), L"corvo_setting.ini"); }
