// Downloads: WebKit's download objects behind the runtime's download item and callbacks. WebKit writes into
// a partial file beside the chosen path, renamed over it once the whole reply has come; what ends a
// download early (a write that failed, a reply cut short, a cancel) is told as WebKit's error or ours.
#include "Downloads.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "BrowserRuntime.h"
#include "BrowserView.h"
#include "CefTask.h"
#include "WinDialogs.h"
#include "WinUtf.h"

namespace plat::cef {

namespace {

std::atomic<uint32_t> g_nextDownloadId{1};

std::string safeName(std::string name) {
    for (char& c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    // ".." and "." as whole names would climb or stay in the folder itself.
    while (name.find("..") != std::string::npos) name.replace(name.find(".."), 2, "_");
    if (name.empty() || name == ".") name = "download";
    return name;
}

std::string userDownloadFolder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder && *folder) return folder;
    return std::string(g_get_home_dir()) + "/Downloads";
}

cef_download_interrupt_reason_t reasonOfFileError(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE;
        case EFBIG:
            return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_LARGE;
        case EACCES:
        case EPERM:
        case EROFS:
            return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED;
        case ENAMETOOLONG:
            return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG;
        default:
            return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED;
    }
}

// Why WebKit could not write the file. Its error carries the system's words only ("Error writing to
// file: No space left on device", in the locale WebKit's processes share with this one); when they name
// none of the errors below, the folder as it is now says what it can.
cef_download_interrupt_reason_t reasonOfWriteFailure(const char* message, const std::string& path) {
    static constexpr int kErrors[] = {ENOSPC, EDQUOT,       EFBIG,  EROFS,  EACCES,
                                      EPERM,  ENAMETOOLONG, ENOENT, ENOTDIR};
    const std::string text = message ? message : "";
    for (int error : kErrors) {
        const std::string words = g_strerror(error);
        if (text.size() >= words.size() && text.compare(text.size() - words.size(), words.size(), words) == 0)
            return reasonOfFileError(error);
    }
    gchar* folder = g_path_get_dirname(path.c_str());
    int error = 0;
    struct statvfs room {};
    if (::access(folder, W_OK) != 0)
        error = errno;
    else if (::statvfs(folder, &room) == 0 && room.f_bavail == 0)
        error = ENOSPC;
    g_free(folder);
    return reasonOfFileError(error);
}

// A name of its own beside the path for WebKit to write into, or "" with the system's error: the folder
// must take a new file now. The name is given up again at once, so that WebKit makes the file itself
// (it writes a file it has to replace through a second one, which a failure could leave behind).
std::string reservePartial(const std::string& path, int& error) {
    gchar* folderText = g_path_get_dirname(path.c_str());
    gchar* nameText = g_path_get_basename(path.c_str());
    const std::string folder = folderText;
    std::string name = nameText;
    g_free(folderText);
    g_free(nameText);
    // A name the folder cannot hold is refused now, not after the whole file has come.
    const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest > 0 && name.size() > static_cast<size_t>(longest)) {
        error = ENAMETOOLONG;
        return {};
    }
    // Room for the marks within the longest name a folder takes, cut where no UTF-8 character is split.
    constexpr size_t kLongestName = 200;
    if (name.size() > kLongestName) {
        size_t cut = kLongestName;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    std::string partial = folder + "/" + name + ".XXXXXX.part";
    const int fd = g_mkstemp_full(partial.data(), O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno;
        return {};
    }
    ::close(fd);
    g_unlink(partial.c_str());
    return partial;
}

class DownloadItem : public CefDownloadItem {
public:
    DownloadItem(WebKitDownload* download) : download_(WEBKIT_DOWNLOAD(g_object_ref(download))) {
        id_ = g_nextDownloadId++;
        started_ = std::chrono::steady_clock::now();
        if (WebKitURIRequest* request = webkit_download_get_request(download))
            url_ = originalUrl_ = webkit_uri_request_get_uri(request);
    }
    ~DownloadItem() override { g_object_unref(download_); }

    WebKitDownload* download() const { return download_; }
    void setSuggestedName(const std::string& name) { suggested_ = name; }
    void setPath(const std::string& path) { path_ = path; }
    void complete() { end_ = End::kComplete; }
    void cancel() {
        end_ = End::kCanceled;
        reason_ = CEF_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED;
    }
    void interrupt(cef_download_interrupt_reason_t reason) {
        end_ = End::kInterrupted;
        reason_ = reason;
    }
    void responded() {
        if (WebKitURIResponse* response = webkit_download_get_response(download_)) {
            if (const char* uri = webkit_uri_response_get_uri(response)) url_ = uri;
            if (const char* mime = webkit_uri_response_get_mime_type(response)) mime_ = mime;
            total_ = static_cast<int64_t>(webkit_uri_response_get_content_length(response));
            if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
                if (const char* cd = soup_message_headers_get_one(headers, "Content-Disposition"))
                    disposition_ = cd;
                // WebKit writes the decoded body: the length of an encoded one says nothing of the file.
                const char* encoding = soup_message_headers_get_list(headers, "Content-Encoding");
                if (encoding && *encoding && g_ascii_strcasecmp(encoding, "identity") != 0) total_ = 0;
            }
        }
    }

    bool IsValid() override { return true; }
    bool IsInProgress() override { return end_ == End::kNone; }
    bool IsComplete() override { return end_ == End::kComplete; }
    bool IsCanceled() override { return end_ == End::kCanceled; }
    bool IsInterrupted() override { return end_ == End::kInterrupted; }
    cef_download_interrupt_reason_t GetInterruptReason() override { return reason_; }
    int64_t GetCurrentSpeed() override {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        return seconds > 0 ? static_cast<int64_t>(static_cast<double>(GetReceivedBytes()) / seconds) : 0;
    }
    int GetPercentComplete() override {
        if (end_ == End::kComplete) return 100;
        if (total_ <= 0) return -1;
        return static_cast<int>(GetReceivedBytes() * 100 / total_);
    }
    int64_t GetTotalBytes() override { return total_ > 0 ? total_ : 0; }
    int64_t GetReceivedBytes() override {
        return static_cast<int64_t>(webkit_download_get_received_data_length(download_));
    }
    CefString GetFullPath() override { return path_; }
    uint32_t GetId() override { return id_; }
    CefString GetURL() override { return url_; }
    CefString GetOriginalUrl() override { return originalUrl_; }
    CefString GetSuggestedFileName() override { return suggested_; }
    CefString GetContentDisposition() override { return disposition_; }
    CefString GetMimeType() override { return mime_; }

private:
    enum class End { kNone, kComplete, kCanceled, kInterrupted };

    WebKitDownload* download_;
    uint32_t id_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::string url_, originalUrl_, suggested_, path_, disposition_, mime_;
    int64_t total_ = 0;
    End end_ = End::kNone;
    cef_download_interrupt_reason_t reason_ = CEF_DOWNLOAD_INTERRUPT_REASON_NONE;
    IMPLEMENT_REFCOUNTING(DownloadItem);
};

// Everything of one download on the main thread.
struct DownloadState {
    CefRefPtr<BrowserView> browser;
    CefRefPtr<DownloadItem> item;
    bool decided = false;
    bool finished = false;
    bool cancelRequested = false;
    // Any thread: the client cancelled it.
    std::atomic<bool> cancelAsked{false};
    // The file WebKit writes, beside the item's full path; empty until it is set.
    std::string partial;
    // A fault found here before WebKit wrote anything, for which WebKit was asked to cancel.
    cef_download_interrupt_reason_t fault = CEF_DOWNLOAD_INTERRUPT_REASON_NONE;
    // The download's signal handlers, which hold this state (and so the download): let go once it ends,
    // or the download, and with it WebKit's data store and network process, would never be released.
    std::vector<gulong> handlers;
};

void update(const std::shared_ptr<DownloadState>& state);

class ItemCallback : public CefDownloadItemCallback {
public:
    explicit ItemCallback(std::shared_ptr<DownloadState> state) : state_(std::move(state)) {}
    ~ItemCallback() override {
        // Released on whichever thread let go; the state, and the download it holds, are let go of on
        // the main thread, where the task that carries them ends.
        auto state = std::move(state_);
        CefPostTask(TID_UI, CefCreateClosureTask([state] {}));
    }
    void Cancel() override {
        // Asked before WebKit's end is handled, it holds even when WebKit has written the whole reply by
        // the time the cancel would reach it.
        state_->cancelAsked = true;
        // Every update hands out a callback, so several cancels can be queued: WebKit takes one, and only
        // while the download still runs (a second cancel, or one after its end, touches freed internals).
        auto state = state_;
        CefPostTask(TID_UI, CefCreateClosureTask([state] {
                        if (state->finished || state->cancelRequested) return;
                        state->cancelRequested = true;
                        webkit_download_cancel(state->item->download());
                    }));
    }
    // WebKit cannot hold a download: both leave it running.
    void Pause() override {}
    void Resume() override {}

private:
    std::shared_ptr<DownloadState> state_;
    IMPLEMENT_REFCOUNTING(ItemCallback);
};

class BeforeCallback : public CefBeforeDownloadCallback {
public:
    explicit BeforeCallback(std::shared_ptr<DownloadState> state) : state_(std::move(state)) {}
    ~BeforeCallback() override {
        // Never continued: the download is cancelled.
        auto state = state_;
        auto cancel = [state] {
            if (!state->decided) {
                state->decided = true;
                webkit_download_cancel(state->item->download());
            }
        };
        CefPostTask(TID_UI, CefCreateClosureTask(cancel));
    }
    void Continue(const CefString& download_path, bool show_dialog) override {
        auto state = state_;
        const std::string requested = download_path.ToString();
        CefPostTask(
            TID_UI, CefCreateClosureTask([state, requested, show_dialog] {
                if (state->decided) return;
                state->decided = true;
                std::string path = downloadPath(requested, state->item->GetSuggestedFileName().ToString(),
                                                userDownloadFolder());
                if (show_dialog) {
                    std::wstring chosen = plat::utf8ToWide(path);
                    if (!plat::dialogs::chooseSavePath(
                            state->browser ? state->browser->GetWindowHandle() : nullptr, chosen)) {
                        webkit_download_cancel(state->item->download());
                        return;
                    }
                    path = downloadPath(plat::wideToUtf8(chosen),
                                        state->item->GetSuggestedFileName().ToString(), userDownloadFolder());
                }
                state->item->setPath(path);
                gchar* folder = g_path_get_dirname(path.c_str());
                int error = g_mkdir_with_parents(folder, 0700) == 0 ? 0 : errno;
                g_free(folder);
                if (error == 0) state->partial = reservePartial(path, error);
                if (error != 0) {
                    // The folder takes no file: nothing is fetched.
                    state->fault = reasonOfFileError(error);
                    webkit_download_cancel(state->item->download());
                    return;
                }
                gchar* uri = g_filename_to_uri(state->partial.c_str(), nullptr, nullptr);
                webkit_download_set_allow_overwrite(state->item->download(), TRUE);
                webkit_download_set_destination(state->item->download(), uri ? uri : state->partial.c_str());
                g_free(uri);
                update(state);
            }));
    }

private:
    std::shared_ptr<DownloadState> state_;
    IMPLEMENT_REFCOUNTING(BeforeCallback);
};

void update(const std::shared_ptr<DownloadState>& state) {
    if (!state->browser) return;
    CefRefPtr<CefClient> client = state->browser->GetClient();
    CefRefPtr<CefDownloadHandler> handler = client ? client->GetDownloadHandler() : nullptr;
    if (handler) handler->OnDownloadUpdated(state->browser.get(), state->item.get(), new ItemCallback(state));
}

// WebKit's error ends the download: a cancel (WebKit's own, or one asked for after a fault of ours), a
// file it could not write, or the transfer.
void failed(const std::shared_ptr<DownloadState>& state, const GError* error) {
    // WebKit removes what it wrote; a name it never used goes too.
    if (!state->partial.empty()) g_unlink(state->partial.c_str());
    if (state->fault != CEF_DOWNLOAD_INTERRUPT_REASON_NONE)
        state->item->interrupt(state->fault);
    else if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        state->item->cancel();
    else if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION))
        state->item->interrupt(reasonOfWriteFailure(error->message, state->partial));
    else
        state->item->interrupt(CEF_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED);
}

// WebKit wrote the whole reply as far as it knows: one the client cancelled meanwhile stays cancelled, a
// reply cut short of the length it announced ends like one that fails; else the file takes the place of
// whatever was at its path.
void finished(const std::shared_ptr<DownloadState>& state) {
    if (state->cancelAsked) {
        g_unlink(state->partial.c_str());
        state->item->cancel();
        return;
    }
    const std::string path = state->item->GetFullPath().ToString();
    const int64_t total = state->item->GetTotalBytes();
    if (total > 0 && state->item->GetReceivedBytes() != total) {
        g_unlink(state->partial.c_str());
        state->item->interrupt(CEF_DOWNLOAD_INTERRUPT_REASON_SERVER_CONTENT_LENGTH_MISMATCH);
        return;
    }
    if (g_rename(state->partial.c_str(), path.c_str()) != 0) {
        const int error = errno;
        g_unlink(state->partial.c_str());
        state->item->interrupt(reasonOfFileError(error));
        return;
    }
    state->item->complete();
}

}  // namespace

std::string downloadPath(const std::string& requested, const std::string& suggestedName,
                         const std::string& downloadFolder) {
    if (!requested.empty() && requested.front() == '/') return requested;
    // The last part of a relative path is the name; a path that names none keeps the suggested one.
    const size_t slash = requested.find_last_of("/\\");
    std::string name = slash == std::string::npos ? requested : requested.substr(slash + 1);
    if (name.empty()) name = suggestedName;
    return downloadFolder + "/" + safeName(name);
}

void startDownload(CefRefPtr<BrowserView> browser, WebKitDownload* download) {
    auto state = std::make_shared<DownloadState>();
    state->browser = browser;
    state->item = new DownloadItem(download);
    auto* holder = new std::shared_ptr<DownloadState>(state);
    auto destroy = [](gpointer data, GClosure*) {
        delete static_cast<std::shared_ptr<DownloadState>*>(data);
    };
    std::vector<gulong>& handlers = state->handlers;
    handlers.push_back(g_signal_connect_data(
        download, "decide-destination",
        G_CALLBACK(+[](WebKitDownload*, const gchar* suggested, gpointer data) -> gboolean {
            auto state = *static_cast<std::shared_ptr<DownloadState>*>(data);
            state->item->responded();
            state->item->setSuggestedName(suggested ? suggested : "");
            CefRefPtr<CefClient> client = state->browser ? state->browser->GetClient() : nullptr;
            CefRefPtr<CefDownloadHandler> handler = client ? client->GetDownloadHandler() : nullptr;
            if (!handler) {
                // No one to decide where it goes: like a download nobody continues.
                state->decided = true;
                webkit_download_cancel(state->item->download());
                return TRUE;
            }
            handler->OnBeforeDownload(state->browser.get(), state->item.get(), suggested ? suggested : "",
                                      new BeforeCallback(state));
            return TRUE;
        }),
        new std::shared_ptr<DownloadState>(state), destroy, GConnectFlags(0)));
    handlers.push_back(g_signal_connect_data(
        download, "received-data", G_CALLBACK(+[](WebKitDownload*, guint64, gpointer data) {
            auto state = *static_cast<std::shared_ptr<DownloadState>*>(data);
            if (state->decided && !state->finished) update(state);
        }),
        new std::shared_ptr<DownloadState>(state), destroy, GConnectFlags(0)));
    handlers.push_back(g_signal_connect_data(
        download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer data) {
            auto state = *static_cast<std::shared_ptr<DownloadState>*>(data);
            if (state->finished) return;
            state->finished = true;
            failed(state, error);
            update(state);
        }),
        new std::shared_ptr<DownloadState>(state), destroy, GConnectFlags(0)));
    handlers.push_back(
        g_signal_connect_data(download, "finished", G_CALLBACK(+[](WebKitDownload* download, gpointer data) {
                                  auto state = *static_cast<std::shared_ptr<DownloadState>*>(data);
                                  // "finished" follows "failed" too, and is the download's last signal.
                                  if (!state->finished) {
                                      state->finished = true;
                                      finished(state);
                                      update(state);
                                  }
                                  for (gulong id : std::exchange(state->handlers, {}))
                                      g_signal_handler_disconnect(download, id);
                              }),
                              holder, destroy, GConnectFlags(0)));
}

}  // namespace plat::cef
