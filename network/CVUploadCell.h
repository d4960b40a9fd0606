// Uploads one local picture to the object-storage bucket as a browser-style form (the storage service's
// signed-policy form) and tells its CVUploadCallBack the object key. The callers fill the credentials and
// the path, set the callback, start the cell and keep no reference: it lives through the runtime's (the
// posted task, then the request whose client it is) and deletes itself after the last.
//
// The work runs on the runtime's IO thread, and so do the callbacks. An upload counts only when the bucket
// answers 200 (the form's success_action_status); anything else is a failure.
#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <string>

#include "CVLock.h"
#include "CVNetWorkCell.h"
#include "CVUploadCallBack.h"
#include "CefURLRequest.h"
#include "WinCoreAudio.h"

class CVUploadCell : public CVNetWorkCell, public CefURLRequestClient {
public:
    // The credentials the gateway handed out, passed through as they are, and the picture.
    std::string fileDir;
    std::string policy;
    std::string accessId;
    std::string signature;
    std::wstring filePath;
    void setCallback(CVUploadCallBack* callback);

    // Any thread: each hops to the IO thread. start and resume upload the whole file (again).
    int32_t start() override;
    void pause() override;
    void stop() override;
    void resume() override;
    void removeDelegate() override;

    // MD5 of fileDir followed by the path's UTF-8, as 32 lower-case hex digits; set by the upload.
    std::string key();

    void OnRequestComplete(CefRefPtr<CefURLRequest> request) override;
    void OnUploadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) override;
    void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
    void OnDownloadData(CefRefPtr<CefURLRequest>, const void*, size_t) override {}
    bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                            CefRefPtr<CefAuthCallback>) override {
        return false;
    }

    // Starts the upload of the picture at filePath with the credentials of an upload-credentials reply
    // (its "authInfo" object). A reply without them, or an empty path, starts nothing. Any thread.
    static void startFromReply(const rapidjson::Value& reply, const std::wstring& filePath);

    // Test hook: the GUID the boundary is made of (empty: a random one per upload).
    static void setGuidSourceForTests(std::function<GUID()> source);
    // The form's boundary for a GUID: its first 26 characters in registry form, upper-case hex.
    static std::string boundaryFor(const GUID& guid);

private:
    // On the IO thread.
    void upload();
    void cancelOnIo(bool drop);

    CVLock lock_;
    CVUploadCallBack* callback_ = nullptr;
    std::string key_;
    CefRefPtr<CefURLRequest> request_;  // IO thread only
    IMPLEMENT_REFCOUNTING(CVUploadCell);
};
