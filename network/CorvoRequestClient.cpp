// The one-shot request client.
#include "CorvoRequestClient.h"

#include <strings.h>

#include <cstdio>

#include "BrowserThreads.h"
#include "CVThreadPool.h"
#include "CefTask.h"
#include "CookieHook.h"
#include "FileLogger.h"
#include "ReplyLimits.h"
#include "UrlCodec.h"

CefRefPtr<CefURLRequest> lastUrlRequest;

namespace {

// Credentials never reach the log: these headers' values are written as "***".
bool isSecretHeader(const std::string& name) {
    return strcasecmp(name.c_str(), "Cookie") == 0 || strcasecmp(name.c_str(), "Set-Cookie") == 0 ||
           strcasecmp(name.c_str(), "Authorization") == 0;
}

// The URL as the log shows it: without its query, which may carry tokens.
std::string urlForLog(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

std::string headersForLog(const std::multimap<CefString, CefString>& headers) {
    std::string text;
    for (const auto& [name, value] : headers)
        text += "[ " + name.ToString() + " : " +
                (isSecretHeader(name) ? std::string("***") : value.ToString()) + " ]";
    return text;
}

}  // namespace

CorvoRequestClient::CorvoRequestClient(CorvoRequestCallback* callback)
    : callback_(callback), maxBody_(replyLimits().plain) {}

std::string CorvoRequestClient::withQuery(std::string url, const std::map<std::string, std::string>& params) {
    if (params.empty()) return url;
    std::string query;
    for (const auto& [key, value] : params) {
        if (!query.empty()) query += "&";
        query += urlEncode(key) + "=" + urlEncode(value);
    }
    if (url.find('?') == std::string::npos)
        url += "?";
    else if (url.back() != '?' && url.back() != '&')
        url += "&";
    return url + query;
}

void CorvoRequestClient::request(std::string url, CefRequest::HeaderMap* headers,
                                 std::map<std::string, std::string>* params) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(params ? withQuery(std::move(url), *params) : url);
    request->SetMethod("GET");
    if (headers) request->SetHeaderMap(*headers);
    // Nothing past the limit is read, so a reply that inflates without end never fills memory.
    request->SetBodyLimit(maxBody_);

    CefRefPtr<CorvoRequestClient> self(this);
    auto send = [self, request] {
        CefRequest::HeaderMap sent;
        request->GetHeaderMap(sent);
        logString("CorVo Http Request: Url: " + urlForLog(request->GetURL()) + "; Method: " +
                  request->GetMethod().ToString() + "; Headers: " + headersForLog(sent) + "\n");
        lastUrlRequest = CefURLRequest::Create(request, self, CefRequestContext::GetGlobalContext());
    };
    if (CefCurrentlyOn(TID_IO))
        send();
    else
        runOnThread(browserIoThreadId(), send);
}

void CorvoRequestClient::OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t length) {
    if (tooLarge_) return;
    // Counted after decoding: a small compressed body may inflate far beyond what it announced.
    if (length > static_cast<uint64_t>(maxBody_) - body_.size()) {
        tooLarge_ = true;
        std::string().swap(body_);
        request->Cancel();
        return;
    }
    body_.append(static_cast<const char*>(data), length);
}

void CorvoRequestClient::OnDownloadProgress(CefRefPtr<CefURLRequest> request, int64_t current,
                                            int64_t total) {
    if (tooLarge_) return;
    if (total > maxBody_) {
        // Announced over the limit: refused before any of it is read.
        tooLarge_ = true;
        request->Cancel();
        return;
    }
    if (total < 0) return;
    // An empty body is complete at once: 100%.
    const float percent =
        total == 0 ? 100.0f
                   : static_cast<float>(static_cast<double>(current) * 100.0 / static_cast<double>(total));
    if (!(percent - lastPercent_ > 10 || current == total)) return;
    lastPercent_ = percent;
    if (callback_) callback_->onProgress(current, total);
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "%f", static_cast<double>(percent));
    logString("Download Progress: " + std::string(formatted) + "%; current : " + std::to_string(current) +
              "; total: " + std::to_string(total) + "\n");
}

void CorvoRequestClient::OnRequestComplete(CefRefPtr<CefURLRequest> request) {
    const int error = request->GetRequestError();
    const std::string url = request->GetRequest()->GetURL();
    CefRefPtr<CefResponse> response = request->GetResponse();
    const int status = response->GetStatus();
    CefResponse::HeaderMap headers;
    response->GetHeaderMap(headers);
    if (CorvoRequestCallback* callback = callback_) {
        const std::string tail = ". URL: " + urlForLog(url) + "; Headers: " + headersForLog(headers) + "\n";
        // Only a whole body with a success status counts: a cut or an error page is not the file asked for.
        if (tooLarge_) {
            callback->onFailure(ERR_FILE_TOO_BIG, body_);
            logString("CorVo Request Failed: " + std::to_string(ERR_FILE_TOO_BIG) + " (reply larger than " +
                      std::to_string(maxBody_) + " bytes)" + tail);
        } else if (error == ERR_NONE && status >= 200 && status < 300) {
            callback->onSuccess(body_);
            logString("CorVo Request Success" + tail);
        } else {
            const int code = error != ERR_NONE ? error : status;
            callback->onFailure(code, body_);
            logString("CorVo Request Failed: " + std::to_string(code) + tail);
        }
        callback_ = nullptr;
        callback->release();
    }
    // Header names are case-insensitive: servers spell this one either way.
    for (const auto& [name, value] : headers)
        if (strcasecmp(name.c_str(), "set-cookie") == 0) cookiehook::update(url, value);
}
