// The common dialogs' stand-in: open and browse answers from queues a test fills, every one recorded;
// save answers from the installed chooser.
#include "WinDialogs.h"

#include <cwchar>
#include <deque>
#include <mutex>
#include <optional>

namespace {

struct OpenAnswer {
    std::wstring folder;
    std::vector<std::wstring> names;
};

struct FolderAnswer {
    std::wstring path;
    bool cancel;
};

struct State {
    std::mutex mutex;
    std::deque<OpenAnswer> files;
    std::deque<FolderAnswer> folders;
    std::vector<plat::dialogs::Shown> shown;
    std::function<void()> whileOpen;
    plat::dialogs::SaveChooser saveChooser;
    plat::dialogs::FolderChooser folderChooser;
};

State& state() {
    static State s;
    return s;
}

std::vector<std::wstring> filterPairs(const wchar_t* filter) {
    std::vector<std::wstring> parts;
    if (!filter) return parts;
    while (*filter) {
        parts.emplace_back(filter);
        filter += parts.back().size() + 1;
    }
    return parts;
}

// Runs the test's hook as the dialog's modal loop would run other work meanwhile.
void whileOpen() {
    std::function<void()> hook;
    {
        std::lock_guard guard(state().mutex);
        hook = state().whileOpen;
    }
    if (hook) hook();
}

}  // namespace

BOOL GetOpenFileNameW(OPENFILENAMEW* dialog) {
    if (!dialog) return FALSE;
    std::optional<OpenAnswer> answer;
    {
        std::lock_guard guard(state().mutex);
        state().shown.push_back({plat::dialogs::Shown::kOpenFile, dialog->hwndOwner,
                                 dialog->lpstrTitle ? dialog->lpstrTitle : L"",
                                 filterPairs(dialog->lpstrFilter), dialog->Flags, dialog->nMaxFile});
        if (!state().files.empty()) {
            answer = std::move(state().files.front());
            state().files.pop_front();
        }
    }
    whileOpen();
    if (!answer || answer->names.empty() || !dialog->lpstrFile) return FALSE;
    // One file: its full path. Several: the folder, then each name, each ending in a zero.
    std::wstring text;
    WORD offset = 0;
    if (answer->names.size() == 1) {
        std::wstring folder = answer->folder;
        if (!folder.empty() && folder.back() != L'/') folder += L'/';
        offset = static_cast<WORD>(folder.size());
        text = folder + answer->names.front();
        text.push_back(L'\0');
    } else {
        text = answer->folder;
        text.push_back(L'\0');
        offset = static_cast<WORD>(text.size());
        for (const std::wstring& name : answer->names) {
            text += name;
            text.push_back(L'\0');
        }
    }
    text.push_back(L'\0');
    if (text.size() > dialog->nMaxFile) return FALSE;
    std::wmemcpy(dialog->lpstrFile, text.data(), text.size());
    dialog->nFileOffset = offset;
    return TRUE;
}

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* browse) {
    if (!browse) return nullptr;
    std::optional<FolderAnswer> answer;
    plat::dialogs::FolderChooser chooser;
    {
        std::lock_guard guard(state().mutex);
        state().shown.push_back({plat::dialogs::Shown::kBrowseFolder,
                                 browse->hwndOwner,
                                 browse->lpszTitle ? browse->lpszTitle : L"",
                                 {},
                                 browse->ulFlags,
                                 0});
        if (!state().folders.empty()) {
            answer = std::move(state().folders.front());
            state().folders.pop_front();
        } else {
            chooser = state().folderChooser;
        }
    }
    // A chooser may run a loop of its own: it is called without the lock.
    if (chooser) {
        const std::optional<std::wstring> chosen =
            chooser(browse->hwndOwner, browse->lpszTitle ? browse->lpszTitle : L"");
        answer = FolderAnswer{chosen.value_or(std::wstring()), !chosen.has_value()};
    }
    whileOpen();
    if (!answer || answer->cancel) return nullptr;
    if (browse->pszDisplayName) {
        const size_t slash = answer->path.find_last_of(L'/');
        const std::wstring name = slash == std::wstring::npos ? answer->path : answer->path.substr(slash + 1);
        const size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
        std::wmemcpy(browse->pszDisplayName, name.data(), n);
        browse->pszDisplayName[n] = L'\0';
    }
    return new ITEMIDLIST{answer->path};
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, wchar_t* path) {
    return SHGetPathFromIDListEx(list, path, MAX_PATH, 0);
}

BOOL SHGetPathFromIDListEx(PCIDLIST_ABSOLUTE list, wchar_t* path, DWORD size, int) {
    if (!path || size == 0) return FALSE;
    path[0] = L'\0';
    if (!list || list->path.size() >= size) return FALSE;
    std::wmemcpy(path, list->path.c_str(), list->path.size() + 1);
    return TRUE;
}

void CoTaskMemFree(void* memory) { delete static_cast<ITEMIDLIST*>(memory); }

BOOL GetSaveFileNameW(OPENFILENAMEW* dialog) {
    if (!dialog || !dialog->lpstrFile || dialog->nMaxFile == 0) return FALSE;
    std::wstring path(dialog->lpstrFile, wcsnlen(dialog->lpstrFile, dialog->nMaxFile));
    if (!plat::dialogs::chooseSavePath(dialog->hwndOwner, path) || path.size() + 1 > dialog->nMaxFile)
        return FALSE;
    std::wmemcpy(dialog->lpstrFile, path.c_str(), path.size() + 1);
    return TRUE;
}

namespace plat::dialogs {

bool chooseSavePath(HWND owner, std::wstring& path) {
    SaveChooser chooser;
    {
        std::lock_guard guard(state().mutex);
        chooser = state().saveChooser;
    }
    return chooser ? chooser(owner, path) : true;
}

void setFolderChooser(FolderChooser chooser) {
    std::lock_guard guard(state().mutex);
    state().folderChooser = std::move(chooser);
}

void setSaveChooser(SaveChooser chooser) {
    std::lock_guard guard(state().mutex);
    state().saveChooser = std::move(chooser);
}

void queueOpenFiles(const std::wstring& folder, const std::vector<std::wstring>& names) {
    std::lock_guard guard(state().mutex);
    state().files.push_back({folder, names});
}

void queueFolder(const std::wstring& path, bool cancel) {
    std::lock_guard guard(state().mutex);
    state().folders.push_back({path, cancel});
}

void setWhileOpen(std::function<void()> hook) {
    std::lock_guard guard(state().mutex);
    state().whileOpen = std::move(hook);
}

std::vector<Shown> shown() {
    std::lock_guard guard(state().mutex);
    return state().shown;
}

void reset() {
    std::lock_guard guard(state().mutex);
    state().files.clear();
    state().folders.clear();
    state().shown.clear();
    state().whileOpen = nullptr;
}

}  // namespace plat::dialogs
