// The picture upload cell.
#include "CVUploadCell.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "BrowserThreads.h"
#include "CVJson.h"
#include "CVThreadPool.h"
#include "CefTask.h"
#include "ImageBucket.h"
#include "Md5Hash.h"
#include "TextUtils.h"
#include "WinDebug.h"
#include "WinFiles.h"

namespace {

// Upper bound of a single read: a file of 2.5 MiB is read as 1, 1 and 0.5 MiB.
constexpr size_t kReadChunk = 1 << 20;

std::mutex guidSourceMutex;
std::function<GUID()> guidSource;  // guarded by guidSourceMutex

GUID newGuid() {
    {
        // The source runs while the mutex is held, so it must not call setGuidSourceForTests
        // itself: that would lock the same mutex twice.
        std::lock_guard<std::mutex> hold(guidSourceMutex);
        if (guidSource) return guidSource();
    }
    GUID guid{};
    CoCreateGuid(&guid);
    return guid;
}

// The whole file, read in parts of at most 1 MiB; false when it cannot be opened or read whole.
bool readWholeFile(const std::wstring& path, std::string& bytes) {
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return false;
    struct stat info {};
    // Only a regular file has a size that can be trusted as the number of bytes to read, so
    // folders and devices are refused.
    bool ok = ::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        bytes.resize(static_cast<size_t>(info.st_size));
        for (size_t at = 0; ok && at < bytes.size();) {
            const size_t got =
                std::fread(bytes.data() + at, 1, std::min(kReadChunk, bytes.size() - at), file);
            // A read of nothing before the expected size is reached, as when the file shrinks
            // meanwhile, ends the loop and fails the whole read. An empty file never enters the
            // loop and succeeds with no bytes.
            ok = got > 0;
            at += got;
        }
    }
    std::fclose(file);
    return ok;
}

// The part header's file name: the base name only (the folders are nobody's business), without the
// characters that would end the quoted value or the header line.
std::string formFileName(const std::wstring& path) {
    // Both separators count; without one the whole path is the name.
    const size_t slash = path.find_last_of(L"/\\");
    std::string name = wstringToUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
    std::erase_if(name, [](char c) { return c == '"' || c == '\r' || c == '\n'; });
    return name;
}

// Adds one text part: delimiter line, header, blank line, value. The value goes in as it is, so it
// must not contain the boundary.
void appendField(std::string& body, const std::string& boundary, const std::string& name,
                 const std::string& value) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n";
    body += "\r\n";
    body += value + "\r\n";
}

}  // namespace

void CVUploadCell::setGuidSourceForTests(std::function<GUID()> source) {
    std::lock_guard<std::mutex> hold(guidSourceMutex);
    guidSource = std::move(source);
}

std::string CVUploadCell::boundaryFor(const GUID& g) {
    // The registry form "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}" of the GUID's fields (the
    // first three little-endian), and of that the 26 characters after the brace.
    const unsigned data1 = g[0] | (g[1] << 8) | (g[2] << 16) | (static_cast<unsigned>(g[3]) << 24);
    const unsigned data2 = g[4] | (g[5] << 8);
    const unsigned data3 = g[6] | (g[7] << 8);
    // The full form is 38 characters with its braces, 39 with the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2,
                  data3, g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    // The 26 characters are 8-4-4-4 with their dashes and two digits of the last group. The bytes
    // 0 to 15 in order give "03020100-0504-0706-0809-0A", so g[11] to g[15] have no influence.
    return std::string(text + 1, 26);
}

void CVUploadCell::setCallback(CVUploadCallBack* callback) {
    std::lock_guard<CVLock> hold(lock_);
    callback_ = callback;
}

// Without a file path, or without an "authInfo" object in the reply, no cell is made. The fields
// are set before start because upload reads them without a lock, possibly on another thread.
void CVUploadCell::startFromReply(const rapidjson::Value& reply, const std::wstring& filePath) {
    if (filePath.empty() || !reply.IsObject()) return;
    const auto found = reply.FindMember("authInfo");
    if (found == reply.MemberEnd() || !found->value.IsObject()) return;
    const rapidjson::Value& auth = found->value;
    // The cell owns itself from its start until its request is over.
    CefRefPtr<CVUploadCell> cell = new CVUploadCell;
    cell->fileDir = getJsonString(auth, "fileDir");
    cell->policy = getJsonString(auth, "policy");
    cell->accessId = getJsonString(auth, "accessId");
    cell->signature = getJsonString(auth, "signature");
    cell->filePath = filePath;
    cell->start();
}

std::string CVUploadCell::key() {
    std::lock_guard<CVLock> hold(lock_);
    return key_;
}

// The 0 only says that the upload ran or was posted; the outcome comes through the callback. On
// the IO thread the file is read before this returns.
int32_t CVUploadCell::start() {
    if (!CefCurrentlyOn(TID_IO)) {
        // The task holds the cell: its creator keeps no reference.
        CefRefPtr<CVUploadCell> self(this);
        runOnThread(browserIoThreadId(), [self] { self->upload(); });
        return 0;
    }
    upload();
    return 0;
}

// Nothing of a paused upload is kept: this reads the file again and sends it from the beginning.
void CVUploadCell::resume() { start(); }

void CVUploadCell::pause() { cancelOnIo(false); }

void CVUploadCell::stop() { cancelOnIo(true); }

// request_ is touched on the IO thread only, which is why it needs no lock; calls from other
// threads are posted there. With drop the cell also lets go of the request, while a pause keeps
// the cancelled one until the next upload replaces it.
void CVUploadCell::cancelOnIo(bool drop) {
    if (!CefCurrentlyOn(TID_IO)) {
        CefRefPtr<CVUploadCell> self(this);
        runOnThread(browserIoThreadId(), [self, drop] { self->cancelOnIo(drop); });
        return;
    }
    if (request_) request_->Cancel();
    if (drop) request_ = nullptr;
}

void CVUploadCell::removeDelegate() {
    // OnRequestComplete calls the receiver under this same lock. Once this returns to another
    // thread, no call to the receiver is running or can follow, so its owner may destroy it.
    std::lock_guard<CVLock> hold(lock_);
    callback_ = nullptr;
}

void CVUploadCell::upload() {
    std::string file;
    if (!readWholeFile(filePath, file)) return;
    // The key is made from the folder and the path text, not from the picture's bytes, so sending
    // the same path to the same folder again gives the same key.
    Md5Hash hash(fileDir + wstringToUtf8(filePath));
    const std::string key = hash.toHexString();
    {
        std::lock_guard<CVLock> hold(lock_);
        key_ = key;
    }
    const std::string boundary = boundaryFor(newGuid());

    std::string body;
    // Room for the file plus the form's text, so that appending a large picture does not make the
    // buffer grow again.
    body.reserve(file.size() + 1024);
    appendField(body, boundary, "key", key);
    appendField(body, boundary, "policy", policy);
    appendField(body, boundary, "PIXAccessKeyId", accessId);
    // Asks the bucket to answer a stored picture with 200, the one status OnRequestComplete
    // accepts as success.
    appendField(body, boundary, "success_action_status", "200");
    appendField(body, boundary, "signature", signature);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + formFileName(filePath) + "\"\r\n";
    body += "Content-Type: image/png\r\n";
    body += "\r\n";
    body += file;
    // The line break before the dashes belongs to the delimiter, not to the file; the two dashes
    // after the boundary close the form.
    body += "\r\n--" + boundary + "--\r\n";

    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(body.size(), body.data());
    CefRefPtr<CefPostData> postData = CefPostData::Create();
    postData->AddElement(element);
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetMethod("POST");
    request->SetURL(deployment::imageBucketUrl());
    // Must name the same boundary as the body, or the form cannot be split into its parts.
    request->SetHeaderMap({{"Content-Type", "multipart/form-data;boundary=" + boundary}});
    request->SetPostData(postData);
    // An earlier upload is let go, not cancelled.
    request_ = CefURLRequest::Create(request, this, CefRequestContext::GetGlobalContext());
}

void CVUploadCell::OnRequestComplete(CefRefPtr<CefURLRequest> request) {
    const int error = request->GetRequestError();
    const int status = request->GetResponse()->GetStatus();
    std::lock_guard<CVLock> hold(lock_);
    if (!callback_) return;
    // Both are needed: a refusal by the bucket is a completed request with no error, so a 403
    // arrives as OnUploadFailed(0, 403).
    if (error == ERR_NONE && status == 200)
        callback_->OnUploadFinished(key_);
    else
        callback_->OnUploadFailed(error, status);
}

void CVUploadCell::OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) {
    OutputDebugStringA("OnUploadProgress");
}
