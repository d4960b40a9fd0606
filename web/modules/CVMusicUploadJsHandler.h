// The "upload" module: the user picks a picture, the gateway hands out upload credentials, an upload cell
// stores the picture in the image bucket, and the page receives the picture's address. The page never
// names the file: the user's dialog does.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CVGatuCallBack.h"
#include "CVUploadCallBack.h"
#include "bridge/CVMusicJsHandler.h"

class CVMusicUploadJsHandler : public CVMusicJsHandler, public CVGatuCallBack, public CVUploadCallBack {
public:
    static constexpr const char* kCredentialsApi = "gatu.ruvarira.recommend.uploadservice.jsuploadauthInfo";

    // "image": the open-file dialog over the main window; a cancelled dialog ends the call with no answer.
    // Otherwise the handler waits for the credentials and the upload, and answers {"url": bucket + key},
    // or an error reply (empty JSON object) when the credentials or the upload failed.
    void dispatch(const std::string& method, JsArguments arguments) override;

    // Main thread.
    void onGatuSuccess(int32_t cellId, CVGatuCell* cell, const rapidjson::Value* data) override;
    void onGatuFailure(int32_t cellId, CVGatuCell* cell, std::string code, std::string message) override;
    // The runtime's IO thread.
    void OnUploadFinished(std::string key) override;
    void OnUploadFailed(int32_t error, int32_t status) override;

    // The full paths of an open-file answer: "folder\0name\0...\0\0" with the offset of the first name,
    // or one full path; folder and name are joined with "/".
    static std::vector<std::wstring> chosenPaths(const wchar_t* buffer, size_t size, size_t fileOffset);

private:
    std::wstring imagePath;  // the picture chosen; main thread
};
