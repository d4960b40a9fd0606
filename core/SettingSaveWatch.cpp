// Telling the user of a settings change the files did not take.
#include "SettingSaveWatch.h"

#include <filesystem>

#include "IniStore.h"
#include "ToastPresenter.h"
#include "WinFiles.h"
#include "WritablePlace.h"

namespace {

thread_local int t_watchDepth = 0;

}  // namespace

SettingSaveWatch::SettingSaveWatch()
    : failedBefore_(IniStore::failedSavesOnThisThread().count), outermost_(t_watchDepth++ == 0) {}

SettingSaveWatch::~SettingSaveWatch() {
    --t_watchDepth;
    if (!outermost_) return;
    const IniStore::FailedSaves failed = IniStore::failedSavesOnThisThread();
    if (failed.count == failedBefore_) return;
    toastPresenter().postToast(unsavedSettingText(failed.path, failed.error));
}

std::wstring unsavedSettingText(const std::string& path, int error) {
    const std::wstring folder = plat::widePath(std::filesystem::path(path).parent_path().string());
    PlaceFault fault = placeFaultOf(error);
    // The files' names are the program's own, not the user's to fix: a name refused, or a failure whose
    // cause is unknown, is told as the folder's.
    if (fault == PlaceFault::kNone || fault == PlaceFault::kBadName) fault = PlaceFault::kNotWritable;
    return L"设置未能保存：" + placeFaultSentence(fault, L"数据文件夹", folder);
}
