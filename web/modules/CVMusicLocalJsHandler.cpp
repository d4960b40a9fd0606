// The "localMusic" module: counts, deleting local songs, and showing a file in its folder.
#include "modules/CVMusicLocalJsHandler.h"

#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "TextUtils.h"
#include "WinDebug.h"
#include "WinShellExecute.h"
#include "WinWindows.h"
#include "download/CVMusicDownloadManager.h"

namespace {

std::string textArgument(const JsArguments& arguments, const char* name) {
    const auto it = arguments.find(name);
    return it == arguments.end() ? std::string() : it->second;
}

// The first local song of the list, shown selected in its folder. Ids choose library records only, so
// a page never names a path.
void showInFolder(const std::string& idList) {
    const std::vector<CVMusic*> songs =
        CVMusicManager::GetInstance()->getMusicLibrary()->getLocalMusicsByIds(splitString(idList, ','));
    if (songs.empty() || !songs.front() || songs.front()->localPath.empty()) return;
    const std::wstring parameters = L"/select, " + utf8ToWString(songs.front()->localPath);
    OutputDebugStringW(parameters.c_str());
    ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL);
}

}  // namespace

void CVMusicLocalJsHandler::dispatch(const std::string& method, JsArguments arguments) {
    if (method == "getCount") {
        const size_t downloads = CVMusicManager::sharedDownloadManager()->getDownloadTasks().size();
        const size_t local = CVMusicManager::GetInstance()->getMusicLibrary()->getLocalMusics().size();
        // Pages read this exact spacing; only numbers go in, so joining the pieces is safe.
        replySuccess("{ \"itunes\":0,\"localSong\" : " + std::to_string(local) +
                     ",\"downloading\" : " + std::to_string(downloads) + " }");
    }
    if (method == "delete") {
        CVMusicManager::GetInstance()->getMusicLibrary()->deleteLocalMusic(
            splitString(textArgument(arguments, "ids"), ','));
        replySuccess("");
    }
    if (method == "open") showInFolder(textArgument(arguments, "id"));
}
