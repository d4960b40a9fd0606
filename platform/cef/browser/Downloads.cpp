// Downloads: WebKit's download objects behind the runtime's download item and callbacks.
#include "Downloads.h"

#include <glib/gstdio.h>

#include <atomic>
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
    void setState(bool complete, bool canceled) {
        complete_ = complete;
        canceled_ = canceled;
    }
    void responded() {
        if (WebKitURIResponse* response = webkit_download_get_response(download_)) {
            if (const char* uri = webkit_uri_response_get_uri(response)) url_ = uri;
            if (const char* mime = webkit_uri_response_get_mime_type(response)) mime_ = mime;
            total_ = static_cast<int64_t>(webkit_uri_response_get_content_length(response));
            if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response))
                if (const char* cd = soup_message_headers_get_one(headers, "Content-Disposition"))
                    disposition_ = cd;
        }
    }

    bool IsValid() override { return true; }
    bool IsInProgress() override { return !complete_ && !canceled_; }
    bool IsComplete() override { return complete_; }
    bool IsCanceled() override { return canceled_; }
    int64_t GetCurrentSpeed() override {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        return seconds > 0 ? static_cast<int64_t>(static_cast<double>(GetReceivedBytes()) / seconds) : 0;
    }
    int GetPercentComplete() override {
        if (complete_) return 100;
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
    WebKitDownload* download_;
    uint32_t id_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::string url_, originalUrl_, suggested_, path_, disposition_, mime_;
    int64_t total_ = 0;
    bool complete_ = false;
    bool canceled_ = false;
    IMPLEMENT_REFCOUNTING(DownloadItem);
};

// Everything of one download on the main thread.
struct DownloadState {
    CefRefPtr<BrowserView> browser;
    CefRefPtr<DownloadItem> item;
    bool decided = false;
    bool finished = false;
    bool cancelRequested = false;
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
        CefPostTask(TID_UI, CefCreateClosureTask([state, requested, show_dialog] {
                        if (state->decided) return;
                        state->decided = true;
                        std::string path = downloadPath(
                            requested, state->item->GetSuggestedFileName().ToString(), userDownloadFolder());
                        if (show_dialog) {
                            std::wstring chosen = plat::utf8ToWide(path);
                            if (!plat::dialogs::chooseSavePath(
                                    state->browser ? state->browser->GetWindowHandle() : nullptr, chosen)) {
                                webkit_download_cancel(state->item->download());
                                return;
                            }
                            path = downloadPath(plat::wideToUtf8(chosen),
                                                state->item->GetSuggestedFileName().ToString(),
                                                userDownloadFolder());
                        }
                        gchar* folder = g_path_get_dirname(path.c_str());
                        g_mkdir_with_parents(folder, 0700);
                        g_free(folder);
                        state->item->setPath(path);
                        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
                        webkit_download_set_allow_overwrite(state->item->download(), TRUE);
                        webkit_download_set_destination(state->item->download(), uri ? uri : path.c_str());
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
    handlers.push_back(
        g_signal_connect_data(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer data) {
                                  auto state = *static_cast<std::shared_ptr<DownloadState>*>(data);
                                  if (state->finished) return;
                                  state->finished = true;
                                  state->item->setState(false, true);
                                  update(state);
                              }),
                              new std::shared_ptr<DownloadState>(state), destroy, GConnectFlags(0)));
    handlers.push_back(
        g_signal_connect_data(download, "finished", G_CALLBACK(+[](WebKitDownload* download, gpointer data) {
                                  auto state = *static_cast<std::shared_ptr<DownloadState>*>(data);
                                  // "finished" follows "failed" too, and is the download's last signal.
                                  if (!state->finished) {
                                      state->finished = true;
                                      state->item->setState(true, false);
                                      update(state);
                                  }
                                  for (gulong id : std::exchange(state->handlers, {}))
                                      g_signal_handler_disconnect(download, id);
                              }),
                              holder, destroy, GConnectFlags(0)));
}

}  // namespace plat::cef
