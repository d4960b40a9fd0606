// The common dialogs' stand-in: open and browse answers from queues a test fills, else from the
// choosers a front end installed; every one recorded. Save answers from the installed chooser.
#include "WinDialogs.h"

#include <cwchar>
#include <deque>
#include <mutex>
#include <optional>

namespace {

// Answers the dialog calls from shared state, without drawing anything here. An open-file or
// folder call records itself and takes the oldest queued answer; if none is queued, it copies the
// installed chooser under the lock and asks it once the lock is released. The hook then runs, and
// only after that is the answer turned into the caller's buffer or a returned block. Save calls
// skip the queues, the record and the hook, and go straight to their chooser. One mutex that is
// not recursive guards the state, so no callback may run while it is held.
struct OpenAnswer {
    std::wstring folder;
    std::vector<std::wstring> names;
};

struct FolderAnswer {
    std::wstring path;
    bool cancel;
};

// Shared by all threads and guarded by mutex. Each entry in files or folders answers one dialog,
// oldest first.
struct State {
    std::mutex mutex;
    std::deque<OpenAnswer> files;
    std::deque<FolderAnswer> folders;
    std::vector<plat::dialogs::Shown> shown;
    std::function<void()> whileOpen;
    plat::dialogs::SaveChooser saveChooser;
    plat::dialogs::FolderChooser folderChooser;
    plat::dialogs::OpenChooser openChooser;
};

// Per thread, so a dialog on one thread can't change the error another thread is about to read.
// Only the open-file dialog writes it.
thread_local DWORD t_dialogError = 0;

State& state() {
    static State s;
    return s;
}

// Returns the strings flat, not paired: "MP3\0*.mp3\0All\0*.*\0\0" gives four entries. Each step
// skips a string and its zero, and the empty string ends the list, so the filter must end in two
// zeros.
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
        // The hook is copied out so that it runs unlocked and may itself open a dialog, queue
        // answers or replace the hook.
        std::lock_guard guard(state().mutex);
        hook = state().whileOpen;
    }
    if (hook) hook();
}

// "/m/a.mp3" gives "/m", "/a.mp3" gives "/", and a path without a slash gives an empty folder. The
// root keeps its slash, since an empty text would no longer name it.
std::wstring folderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'/');
    if (slash == std::wstring::npos) return std::wstring();
    return slash == 0 ? std::wstring(L"/") : path.substr(0, slash);
}

// The chooser's full paths as the dialog hands them back: one file as its folder and name; several as
// the deepest folder holding them all and each path below it (a chooser's search or recent view may
// pick files from different folders, which a name alone could not place).
OpenAnswer answerFromPaths(const std::vector<std::wstring>& paths) {
    OpenAnswer answer;
    if (paths.size() == 1) {
        answer.folder = folderOf(paths.front());
        const size_t slash = paths.front().find_last_of(L'/');
        answer.names.push_back(slash == std::wstring::npos ? paths.front() : paths.front().substr(slash + 1));
        return answer;
    }
    // Needs at least one path; the caller checks for that. The first file's folder is shortened
    // until it holds each path in turn: with "/m/a/1.mp3" and "/m/b/2.mp3" it goes from "/m/a" to
    // "/m", leaving the names "a/1.mp3" and "b/2.mp3". Paths already checked stay covered, because
    // the folder only moves up. Requiring a slash right after the prefix keeps "/music" from
    // matching "/music2/x.mp3", and the length test stops the loop at "/".
    std::wstring common = folderOf(paths.front());
    for (const std::wstring& path : paths) {
        while (common.size() > 1 &&
               !(path.size() > common.size() && path.compare(0, common.size(), common) == 0 &&
                 path[common.size()] == L'/'))
            common = folderOf(common);
    }
    answer.folder = common;
    // The root already ends in its slash, so one character is skipped; "/m" needs three, its own
    // two and the separator.
    const size_t skip = common == L"/" ? 1 : common.size() + 1;
    for (const std::wstring& path : paths) answer.names.push_back(path.substr(std::min(skip, path.size())));
    return answer;
}

// Groups the flat list two by two; a last description without a pattern is dropped.
std::vector<std::pair<std::wstring, std::wstring>> filterList(const wchar_t* filter) {
    const std::vector<std::wstring> parts = filterPairs(filter);
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) pairs.emplace_back(parts[i], parts[i + 1]);
    return pairs;
}

// One file: its full path. Several: the folder, then each name, each ending in a zero. The list ends
// in a second zero. False when it does not fit.
bool writeAnswer(OPENFILENAMEW* dialog, const OpenAnswer& answer) {
    std::wstring text;
    size_t offset = 0;
    size_t extension = 0;
    // For folder "/m" and name "a.mp3" the text is "/m/a.mp3", the name starts at 3 and the
    // extension at 5, just past the dot. Without a dot the extension offset stays 0, as it does
    // for several files.
    if (answer.names.size() == 1) {
        std::wstring folder = answer.folder;
        if (!folder.empty() && folder.back() != L'/') folder += L'/';
        offset = folder.size();
        text = folder + answer.names.front();
        const size_t dot = answer.names.front().find_last_of(L'.');
        if (dot != std::wstring::npos) extension = offset + dot + 1;
        text.push_back(L'\0');
    } else {
        text = answer.folder;
        text.push_back(L'\0');
        offset = text.size();
        for (const std::wstring& name : answer.names) {
            text += name;
            text.push_back(L'\0');
        }
    }
    // This is the list's second zero, and it counts towards the size: "/m/a.mp3" needs a buffer of
    // 10 characters. The check comes before any write, so a refused answer leaves the caller's
    // buffer and offsets as they were.
    text.push_back(L'\0');
    // The offsets are 16-bit: an answer beyond them cannot be described either.
    if (text.size() > dialog->nMaxFile || offset > 0xFFFF || extension > 0xFFFF) return false;
    std::wmemcpy(dialog->lpstrFile, text.data(), text.size());
    dialog->nFileOffset = static_cast<WORD>(offset);
    dialog->nFileExtension = static_cast<WORD>(extension);
    return true;
}

}  // namespace

BOOL GetOpenFileNameW(OPENFILENAMEW* dialog) {
    // Cleared first, so that a cancel isn't mistaken for an earlier call's buffer error.
    t_dialogError = 0;
    if (!dialog) return FALSE;
    std::optional<OpenAnswer> answer;
    plat::dialogs::OpenChooser chooser;
    {
        std::lock_guard guard(state().mutex);
        state().shown.push_back({plat::dialogs::Shown::kOpenFile, dialog->hwndOwner,
                                 dialog->lpstrTitle ? dialog->lpstrTitle : L"",
                                 filterPairs(dialog->lpstrFilter), dialog->Flags, dialog->nMaxFile});
        // The answer is taken before the hook runs, so a dialog opened from the hook gets the next
        // one in the queue. A queued answer also leaves chooser empty, which skips the step below.
        if (!state().files.empty()) {
            answer = std::move(state().files.front());
            state().files.pop_front();
        } else {
            chooser = state().openChooser;
        }
    }
    // A chooser runs a loop of its own: it is called without the lock.
    if (chooser && dialog->lpstrFile) {
        plat::dialogs::OpenRequest request{dialog->hwndOwner,
                                           dialog->lpstrTitle ? dialog->lpstrTitle : L"",
                                           filterList(dialog->lpstrFilter),
                                           dialog->nFilterIndex > 0 ? dialog->nFilterIndex - 1 : 0,
                                           dialog->lpstrInitialDir ? dialog->lpstrInitialDir : L"",
                                           (dialog->Flags & OFN_ALLOWMULTISELECT) != 0};
        // nFilterIndex counts from 1 and the request from 0. An index past the list falls back to
        // the first filter; with no filters it is 0 as well.
        if (request.filterIndex >= request.filters.size()) request.filterIndex = 0;
        const std::optional<plat::dialogs::OpenChoice> choice = chooser(request);
        if (choice && !choice->paths.empty()) {
            answer = answerFromPaths(choice->paths);
            // Back to counting from 1, so the caller learns which filter was in use. A cancel
            // leaves the field alone.
            if (!request.filters.empty()) dialog->nFilterIndex = static_cast<DWORD>(choice->filterIndex + 1);
        }
    }
    whileOpen();
    // All of these count as a cancel: the error code stays as it is, and only a failed writeAnswer
    // sets it.
    if (!answer || answer->names.empty() || !dialog->lpstrFile) return FALSE;
    if (!writeAnswer(dialog, *answer)) {
        t_dialogError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    return TRUE;
}

DWORD CommDlgExtendedError() { return t_dialogError; }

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
        // A missing value becomes a cancel, while an empty path stays a choice.
        answer = FolderAnswer{chosen.value_or(std::wstring()), !chosen.has_value()};
    }
    whileOpen();
    if (!answer || answer->cancel) return nullptr;
    // Receives only the last part of the path, "b" for "/a/b", cut to MAX_PATH - 1 characters to
    // leave room for the zero. The full path travels in the returned block.
    if (browse->pszDisplayName) {
        const size_t slash = answer->path.find_last_of(L'/');
        const std::wstring name = slash == std::wstring::npos ? answer->path : answer->path.substr(slash + 1);
        const size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
        std::wmemcpy(browse->pszDisplayName, name.data(), n);
        browse->pszDisplayName[n] = L'\0';
    }
    // The returned list is really the path's text with its zero, cast to the opaque pointer type.
    // SHGetPathFromIDListEx casts it back, so the two must agree on this layout. The caller owns
    // the block.
    const size_t bytes = (answer->path.size() + 1) * sizeof(wchar_t);
    auto* block = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (!block) return nullptr;
    std::wmemcpy(block, answer->path.c_str(), answer->path.size() + 1);
    return reinterpret_cast<PIDLIST_ABSOLUTE>(block);
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, wchar_t* path) {
    return SHGetPathFromIDListEx(list, path, MAX_PATH, 0);
}

BOOL SHGetPathFromIDListEx(PCIDLIST_ABSOLUTE list, wchar_t* path, DWORD size, int) {
    if (!path || size == 0) return FALSE;
    // Emptied before the other checks, so a failed call doesn't leave old text behind.
    path[0] = L'\0';
    if (!list) return FALSE;
    const auto* chosen = reinterpret_cast<const wchar_t*>(list);
    const size_t length = std::wcslen(chosen);
    // The zero needs a place too: with size 260 the longest path that fits has 259 characters.
    if (length >= size) return FALSE;
    std::wmemcpy(path, chosen, length + 1);
    return TRUE;
}

BOOL GetSaveFileNameW(OPENFILENAMEW* dialog) {
    if (!dialog || !dialog->lpstrFile || dialog->nMaxFile == 0) return FALSE;
    // The length is bounded by the buffer size, so a proposal without a zero isn't read past its
    // end. The chooser edits this copy, and the caller's buffer changes only when the result and
    // its zero fit.
    std::wstring path(dialog->lpstrFile, wcsnlen(dialog->lpstrFile, dialog->nMaxFile));
    if (!plat::dialogs::chooseSavePath(dialog->hwndOwner, path) || path.size() + 1 > dialog->nMaxFile)
        return FALSE;
    std::wmemcpy(dialog->lpstrFile, path.c_str(), path.size() + 1);
    return TRUE;
}

namespace plat::dialogs {

bool chooseSavePath(HWND owner, std::wstring& path) {
    // Copied under the lock and called after it, so the chooser may use this namespace's
    // functions. A setter called meanwhile affects only later dialogs.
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

void setOpenChooser(OpenChooser chooser) {
    std::lock_guard guard(state().mutex);
    state().openChooser = std::move(chooser);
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

// The calling thread's dialog error isn't touched either; the next open-file dialog clears it.
void reset() {
    std::lock_guard guard(state().mutex);
    state().files.clear();
    state().folders.clear();
    state().shown.clear();
    state().whileOpen = nullptr;
}

}  // namespace plat::dialogs
