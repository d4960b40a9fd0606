// Page downloads: the bound of each, and the words for one that ended without its file.
#include "browser/PageDownloads.h"

#include <filesystem>

#include "FileLogger.h"
#include "ReplyLimits.h"
#include "ToastPresenter.h"
#include "WinFiles.h"
#include "WinUtf.h"
#include "WritablePlace.h"

namespace {

std::wstring quoted(const std::wstring& text) { return L"“" + text + L"”"; }

// Picks the fault whose words complete the message. It is reached only for reasons that
// isFileFault accepts. Access denied leaves the switch without the folder check, so it reads as
// not writable even when the folder is missing.
PlaceFault faultOf(cef_download_interrupt_reason_t reason, const std::wstring& folder) {
    switch (reason) {
        case CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE:
        case CEF_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_LARGE:
            return PlaceFault::kNoRoom;
        case CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG:
            return PlaceFault::kBadName;
        case CEF_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED:
            break;
        default: {
            // Any other fault of the file: a folder that is not there could not be made.
            std::error_code error;
            // With an error code passed in, the check does not throw; a path that cannot be
            // examined also answers false and counts as no folder.
            if (!std::filesystem::is_directory(plat::nativePath(folder), error)) return PlaceFault::kNoFolder;
            break;
        }
    }
    return PlaceFault::kNotWritable;
}

// Relies on the order of CEF's reasons: file faults are numbered after NONE and before
// NETWORK_FAILED, and both ends are excluded.
bool isFileFault(cef_download_interrupt_reason_t reason) {
    return reason > CEF_DOWNLOAD_INTERRUPT_REASON_NONE &&
           reason < CEF_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED;
}

// The address goes to the log only; the toast shows the bare text.
void tell(CefDownloadItem& item, const std::wstring& text) {
    logWString(text + L" (" + plat::utf8ToWide(item.GetURL().ToString()) + L")");
    toastPresenter().postToast(text);
}

}  // namespace

std::wstring pageDownloadFaultText(cef_download_interrupt_reason_t reason, const std::wstring& fileName,
                                   const std::wstring& folder) {
    const std::wstring name = quoted(fileName);
    // Tested before isFileFault, which rejects this server reason too: it would otherwise get the
    // general network words below.
    if (reason == CEF_DOWNLOAD_INTERRUPT_REASON_SERVER_CONTENT_LENGTH_MISMATCH)
        return L"下载失败：" + name + L"的数据未收全，连接提前断开，未下完的文件已删除";
    if (!isFileFault(reason)) return L"下载失败：" + name + L"的网络连接中断，未下完的文件已删除";
    const PlaceFault fault = faultOf(reason, folder);
    if (fault == PlaceFault::kBadName)
        return L"下载失败：" + name + L"不能用作文件夹" + quoted(folder) + L"中的文件名";
    return L"下载失败：文件夹" + quoted(folder) + placeFaultWords(fault) + L"，" + name + L"未保存";
}

std::wstring pageDownloadTooLargeText(const std::wstring& fileName, int64_t bound, bool moreThanAnnounced,
                                      bool refused) {
    const std::wstring name = quoted(fileName);
    if (moreThanAnnounced)
        return L"下载失败：" + name + L"收到的数据多于服务器告知的大小，未下完的文件已删除";
    // Rounded up to whole mebibytes: a bound of 5242880 bytes reads 5 MB, and 5242881 reads 6 MB.
    const int64_t mebibytes = (bound + (int64_t{1} << 20) - 1) >> 20;
    return L"下载失败：" + name + L"的文件超过了" + std::to_wstring(mebibytes) + L" MB，" +
           (refused ? L"未下载" : L"未下完的文件已删除");
}

bool PageDownloads::admit(CefDownloadItem& item) {
    const int64_t ceiling = replyLimits().song;
    // A size equal to the ceiling is admitted. CEF gives 0 for an unknown size, so such a download
    // passes here and is bounded by follow as its bytes arrive.
    if (item.GetTotalBytes() <= ceiling) return true;
    // Nothing is told yet: follow finds this entry when the download ends and words the message
    // from it.
    stopped_[item.GetId()] = {ceiling, false, true};
    return false;
}

void PageDownloads::follow(CefDownloadItem& item, CefDownloadItemCallback& callback) {
    const uint32_t id = item.GetId();
    if (item.IsInProgress()) {
        // Updates may still arrive between the cancel and the end. Returning here keeps the first
        // reason and cancels only once.
        if (stopped_.count(id)) return;
        const int64_t announced = item.GetTotalBytes();
        // An announced size is the bound itself: with 1000 announced, 1000 received bytes pass and
        // 1001 cancel the download.
        const int64_t bound = announced > 0 ? announced : replyLimits().song;
        if (item.GetReceivedBytes() <= bound) return;
        // Recorded before the cancel, so an update that arrives from within Cancel already finds
        // the reason.
        stopped_[id] = {bound, announced > 0, false};
        callback.Cancel();
        return;
    }
    // Not yet chosen when it was refused: the name the page suggested.
    const std::filesystem::path path(item.GetFullPath().ToString());
    const std::wstring name =
        plat::widePath(path.empty() ? item.GetSuggestedFileName().ToString() : path.filename().string());
    if (const auto stop = stopped_.find(id); stop != stopped_.end()) {
        // Copied out because the erase below destroys the entry the iterator points to.
        const Stop why = stop->second;
        stopped_.erase(stop);
        if (!item.IsComplete())
            tell(item, pageDownloadTooLargeText(name, why.bound, why.moreThanAnnounced, why.refused));
        // Ends here even when the runtime also reports an interruption, so one download gives one
        // message.
        return;
    }
    if (item.IsInterrupted())
        tell(item, pageDownloadFaultText(item.GetInterruptReason(), name,
                                         plat::widePath(path.parent_path().string())));
}
