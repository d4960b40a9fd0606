// Names of the client's folders and settings files. Computed on every call (nothing cached), so they may
// be used before main and follow a redirected data folder. None ends in a separator.
#pragma once

#include <string>

// The user's application-data folder followed by "Corvo"; empty when the platform cannot name the
// base folder as a full path, and so is every folder derived from it.
std::wstring getAppDataFolder();
std::wstring getCacheFolder();
std::wstring getImageFolder();
std::wstring getAudioFolder();
std::wstring getAudioCoverFolder();
std::wstring getTempAudioFolder();
// The user's music folder followed by "CorvoMusic"; empty when the platform cannot name it as a full
// path.
std::wstring getMusicFolder();
std::wstring getImportedFolder();
std::wstring getAppIniPath();
std::wstring getInfoIniPath();
std::wstring getSettingIniPath();
