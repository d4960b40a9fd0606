// The "download" module's methods over the download manager.
#include "modules/CVMusicDownloadJsHandler.h"

#include <memory>

#include "CVJson.h"
#include "CVMusic.h"
#include "CVMusicManager.h"
#include "CVThreadPool.h"
#include "LoginManager.h"
#include "MainWindowControl.h"
#include "MusicErrorHandler.h"
#include "TextUtils.h"
#include "WinUtf.h"
#include "download/CVMusicDownloadManager.h"
#include "download/CVMusicDownloader.h"
#include "modules/ConfirmDialog.h"

namespace {

// Runs the download page's requests by matching the method name in one chain and passing the ids
// on to the shared download manager. An add takes one of two ways to addSignedIn: directly when a
// user is signed in, otherwise through a heap record posted to the main thread, where the login is
// shown first. The confirm dialog for removing everything is posted to the main thread as well, so
// dispatch itself opens no window.
constexpr DWORD kConfirmStyle = 0x10CF0000;    // visible, overlapped window
constexpr DWORD kConfirmExStyle = 0x00000100;  // window edge
constexpr int kRemoveAllDownloads = 0;

CVMusicDownloadManager* downloads() { return CVMusicManager::sharedDownloadManager(); }

// The add of a signed-in user. The handler is named after the song only when one song is asked for.
void addSignedIn(const std::string& songIds, const std::string& quality) {
    // "11" gives one id, so the handler is named "11"; "11,12" gives two and the handler gets an
    // empty name.
    const std::vector<std::string> ids = splitString(songIds, ',');
    auto* handler = new MusicErrorHandler(ids.size() == 1 ? ids.front() : std::string());  // frees itself
    downloads()->addDownloads(ids, quality, false, handler);
}

// The queue as the download page reads it. Written as the page has always read it: "songId" a text,
// "fileSize" always 10, "progress" the downloader's single-precision value widened to a double; then
// "failReason", why a failed download found no writable place, in the user's words (empty otherwise).
std::string downloadingItems() {
    rapidjson::Document items(rapidjson::kArrayType);
    auto& memory = items.GetAllocator();
    // Copies the text into the document's allocator. This is needed because some values, such as
    // the converted fail reason, are temporaries that are gone before the array is written out.
    const auto text = [&](const std::string& value) {
        return rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), memory);
    };
    for (const auto& task : downloads()->getDownloadTasks()) {
        // An empty task or one without a song is left out, so the page can get fewer items than
        // the manager has tasks.
        const CVMusic* song = task ? task->getMusic() : nullptr;
        if (!song) continue;
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("songId", text(song->songId), memory);
        item.AddMember("albumLogo", text(song->albumLogo), memory);
        item.AddMember("songName", text(song->songName), memory);
        item.AddMember("artistName", text(song->artistName), memory);
        // A progress of 0.1f is written as 0.10000000149011612, not as 0.1.
        item.AddMember("progress", static_cast<double>(task->getProgress()), memory);
        item.AddMember("fileSize", 10, memory);
        item.AddMember("downloadStatus", task->getDownloadStatus(), memory);
        item.AddMember("failReason", text(plat::wideToUtf8(task->getFailReason())), memory);
        items.PushBack(item, memory);
    }
    return jsonToString(items);
}

}  // namespace

void CVMusicDownloadJsHandler::dispatch(const std::string& method, JsArguments arguments) {
    // The iterator may be read only where hasIds is true. A method that needs the ids but comes
    // without them matches no branch and does nothing.
    const auto songIds = arguments.find("songIds");
    const bool hasIds = songIds != arguments.end();
    if (method == "getDownloadingItems") {
        replySuccess(downloadingItems());
    } else if (method == "add" && hasIds) {
        if (LoginManager::getInstance()->isLogin()) {
            addSignedIn(songIds->second, "l");
        } else {
            // The record holds its own copy of the ids, because the arguments end with this call
            // while the task runs later.
            runOnThread(mainThreadId(),
                        [args = new AddDownloadsArgs{"l", songIds->second}] { addDownloadsTask(args); });
        }
    } else if (method == "remove" && hasIds) {
        downloads()->removeDownloads(splitString(songIds->second, ','));
    } else if (method == "pause" && hasIds) {
        downloads()->pauseDownloads(splitString(songIds->second, ','));
    } else if (method == "start" && hasIds) {
        downloads()->startDownloads(splitString(songIds->second, ','));
    } else if (method == "pauseAll") {
        downloads()->pauseAll();
        replySuccess("");
    } else if (method == "retry") {
        const auto songId = arguments.find("songId");
        if (songId == arguments.end()) return;
        // Checked before the handler is made, so an id without a downloader leaves nothing
        // allocated.
        if (!downloads()->findDownloader(songId->second)) return;
        auto* handler = new MusicErrorHandler(songId->second);  // frees itself
        // Set before the manager gets the handler, so it already holds for an error reported
        // during the call.
        handler->quiet = true;
        downloads()->retryDownload(songId->second, handler);
    } else if (method == "removeAll") {
        runOnThread(mainThreadId(), [] { showRemoveAllConfirm(nullptr); });
    }
}

void addDownloadsTask(void* argument) {
    // Takes ownership first, so the record is freed even when the user closes the login without
    // signing in.
    const std::unique_ptr<AddDownloadsArgs> args(static_cast<AddDownloadsArgs*>(argument));
    LoginManager* login = LoginManager::getInstance();
    login->showLogin(nullptr, false);
    // The login state is asked again after the dialog, since its closing alone does not say that a
    // user signed in.
    if (login->isLogin()) addSignedIn(args->songIds, args->quality);
}

void showRemoveAllConfirm(void*) {
    const std::unique_ptr<ConfirmDialog> dialog = newConfirmDialog();
    if (!dialog) return;
    const HWND home = mainWindowControl().GetHWND();
    // When the window cannot be created the dialog object is freed on return and the downloads
    // stay as they are.
    if (!dialog->createWindow(home, L"ConfirmFrame", kConfirmStyle, kConfirmExStyle)) return;
    dialog->setType(home, kRemoveAllDownloads);
    dialog->centerWindow();
    dialog->showModal();
}
