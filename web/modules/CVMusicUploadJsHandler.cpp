// The "upload" module: choosing a picture, the upload credentials, the upload and its address.
#include "modules/CVMusicUploadJsHandler.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cwchar>

#include "CVJson.h"
#include "CVNetWork.h"
#include "CVUploadCell.h"
#include "FileLogger.h"
#include "ImageBucket.h"
#include "MainWindowControl.h"
#include "WinDialogs.h"

namespace {

// Lets the user choose a picture and stores it in three steps, each started by the answer to the
// one before. dispatch runs the file dialog, keeps the path in imagePath and asks the gateway for
// credentials; onGatuSuccess copies the credentials and the path into an upload cell;
// OnUploadFinished turns the key into the address sent to the page. A failure of either request is
// logged and answered with kFailed. imagePath has to be set before the credentials are requested,
// because their answer reads it.
constexpr DWORD kFileBufferSize = 67600;
// One pattern list, as the pages' picture types.
constexpr wchar_t kPictureFilter[] = L"*.png;*.jpg;*.jpeg;*.icon;\0*.png;*.jpg;*.jpeg;*.icon;\0";
constexpr const char* kFailed = "{}";

}  // namespace

std::vector<std::wstring> CVMusicUploadJsHandler::chosenPaths(const wchar_t* buffer, size_t size,
                                                              size_t fileOffset) {
    std::vector<std::wstring> paths;
    if (!buffer || size == 0 || fileOffset >= size) return paths;
    // The folder: the text before the first name, up to its end (several files) or the name (one file).
    std::wstring folder(buffer, wcsnlen(buffer, fileOffset));
    if (folder.empty() || folder.back() != L'/') folder += L'/';
    // Walks the null-separated names until an empty one. With "C:\pics", "a.png" and "b.png" the
    // first name is at 8: the folder is the 7 characters before its null, a.png ends at 13, b.png
    // starts at 14, and the null at 20 stops the loop. Both bounds checks keep an unterminated
    // buffer from being read past size.
    for (size_t at = fileOffset; at < size && buffer[at] != L'\0';) {
        const size_t length = wcsnlen(buffer + at, size - at);
        paths.push_back(folder + std::wstring(buffer + at, length));
        at += length + 1;
    }
    return paths;
}

void CVMusicUploadJsHandler::dispatch(const std::string& method, JsArguments) {
    if (method != "image") return;
    std::wstring buffer(kFileBufferSize, L'\0');
    OPENFILENAMEW dialog{};
    dialog.hwndOwner = mainWindowControl().GetHWND();
    dialog.lpstrFilter = kPictureFilter;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = kFileBufferSize;
    // OFN_EXPLORER makes a multiple choice come back as the null-separated list that chosenPaths
    // takes apart.
    dialog.Flags =
        OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&dialog)) return;
    const std::vector<std::wstring> paths = chosenPaths(buffer.data(), buffer.size(), dialog.nFileOffset);
    if (paths.empty()) return;
    // Only the last picture of a multiple choice is uploaded.
    imagePath = paths.back();
    // Comes after the early returns, so a cancelled dialog or an empty choice never starts waiting
    // for an answer.
    waitForAnswer();
    CVNetWork::getInstance()->requestGatu(kCredentialsApi, {{"source", "corvopc"}}, this);
}

void CVMusicUploadJsHandler::onGatuSuccess(int32_t, CVGatuCell*, const rapidjson::Value* data) {
    const auto self = shared_from_this();  // a reply may drop the last other reference
    const rapidjson::Value* authInfo = nullptr;
    // The reply may be null or of another shape, so each level is checked before it is used.
    if (data && data->IsObject()) {
        const auto found = data->FindMember("authInfo");
        if (found != data->MemberEnd() && found->value.IsObject()) authInfo = &found->value;
    }
    if (!authInfo) {
        logA("CVMusicUploadJsHandler: the credentials reply has no authInfo");
        replyError(kFailed);
        return;
    }
    CefRefPtr<CVUploadCell> cell = new CVUploadCell;
    cell->fileDir = getJsonString(*authInfo, "fileDir");
    cell->policy = getJsonString(*authInfo, "policy");
    cell->accessId = getJsonString(*authInfo, "accessId");
    cell->signature = getJsonString(*authInfo, "signature");
    cell->filePath = imagePath;
    cell->setCallback(this);
    cell->start();
}

void CVMusicUploadJsHandler::onGatuFailure(int32_t, CVGatuCell*, std::string code, std::string) {
    const auto self = shared_from_this();
    logA(("CVMusicUploadJsHandler: no upload credentials: " + code).c_str());
    replyError(kFailed);
}

void CVMusicUploadJsHandler::OnUploadFinished(std::string key) {
    const auto self = shared_from_this();
    const std::string url = deployment::imageBucketUrl() + key;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("url");
    // The length is passed along, and the writer escapes whatever the key contains.
    writer.String(url.data(), static_cast<rapidjson::SizeType>(url.size()));
    writer.EndObject();
    replySuccess(std::string(buffer.GetString(), buffer.GetSize()));
}

void CVMusicUploadJsHandler::OnUploadFailed(int32_t error, int32_t status) {
    const auto self = shared_from_this();
    logA(("CVMusicUploadJsHandler: upload failed, error " + std::to_string(error) + ", status " +
          std::to_string(status))
             .c_str());
    replyError(kFailed);
}
