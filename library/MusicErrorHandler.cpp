// The download operations' result handler: toasts, then the membership or purchase prompt.
#include "MusicErrorHandler.h"

#include <utility>

#include "PurchasePrompts.h"
#include "ToastPresenter.h"

MusicErrorHandler::MusicErrorHandler(std::string songId) : songId_(std::move(songId)) {}

void MusicErrorHandler::onResult(intptr_t, int operation, std::map<std::string, int>*) {
    if (!quiet && operation == kDownloadAdded) toastPresenter().postToast(L"成功加入下载列表");
    delete this;
}

void MusicErrorHandler::onError(intptr_t, int, int type) {
    switch (type) {
        case kNoRightRole1:
            showPurchaseVip(PurchasePrompts::kNotOffered);
            break;
        case kNoRightRole3:
            showPurchaseVip(PurchasePrompts::kMembersOnly);
            break;
        case kNoRightRole4:
            showPurchaseSong();
            break;
        case kAllQueued:
            toastPresenter().postToast(L"歌曲正在下载");
            break;
        case kAllDownloaded:
            toastPresenter().postToast(L"歌曲已下载");
            break;
        // No right with upgrade role 2, a song that could not be fetched: nothing to offer. A download
        // folder that cannot take the songs: the download list has told why.
        default:
            break;
    }
    delete this;
}

void MusicErrorHandler::showPurchaseSong() { purchasePrompts().showPurchaseSong(songId_); }

void MusicErrorHandler::showPurchaseVip(int type) { purchasePrompts().showPurchaseVip(type); }
