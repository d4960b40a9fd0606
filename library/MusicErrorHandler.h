// The one-shot result handler of the download operations: shows the download toasts and opens the
// membership or song-purchase prompt, then frees itself.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "CVMusicOperationHandler.h"

// Made with new and handed to one operation, which reports to it once: it deletes itself after its first
// onError or onResult (once a prompt it opened has closed), so it must hear no second call.
class MusicErrorHandler : public CVMusicOperationHandler {
public:
    // The operation code of the download manager's report of added songs.
    static constexpr int kDownloadAdded = 2;

    // songId: the song a prompt is about; empty when the request named several songs.
    explicit MusicErrorHandler(std::string songId);
    ~MusicErrorHandler() override = default;

    // Toast "成功加入下载列表" for added downloads, unless quiet; then frees the handler.
    void onResult(intptr_t context, int operation, std::map<std::string, int>* info) override;
    // Acts on the error type (prompt, toast or nothing), then frees the handler.
    void onError(intptr_t context, int operation, int type) override;

    void showPurchaseSong();
    void showPurchaseVip(int type);

    // Set by the pages' bridge for a retried download: no toast for its success.
    bool quiet = false;

private:
    std::string songId_;
};
