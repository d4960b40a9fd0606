// Bringing audio files from disk into the library: the files the user picks, or every music file of a
// folder the user picks, copied into the Imported folder with their tags read, and added to the
// library as local songs. The work runs on the import queue's worker thread, one import at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "CVImportProgressView.h"
#include "WinBase.h"

class CVMusic;
class CVTaskQueen;

// The dialogs, the progress view and the parent window are handled on the main thread. A folder import
// disables the parent and shows the progress view until its last file is handled.
class CVImport {
public:
    // Made on first use; lives for the whole process.
    static CVImport* GetInstance();

    // Each does nothing while one of this class's dialogs is open.
    void import_file(HWND parent);
    void import_folder(HWND parent);
    // The folder browser; true with a chosen folder whose path is not empty.
    bool select_folder(HWND owner, std::wstring& path);

    // On the main thread, for each progress message of a folder import; listed, on the last one (done
    // equals total), is the number of files the library lists now (-1: none could be placed at all).
    void update_import_num_ui(int total, int done, const std::wstring& path, int listed = 0);

    // The shell's progress window; an empty factory goes back to the log.
    static void setProgressViewFactory(CVImportProgressViewFactory factory);
    // Threads a folder import reads tags and copies files on (its names, records, report and progress
    // are the same whatever the number); 0 picks two (one on a single core). Applies to imports
    // started afterwards.
    static void setTagReadThreads(size_t threads);
    // Waits until every import queued before the call has ended; false when the limit passed first.
    bool waitForImports(std::chrono::milliseconds limit);

private:
    CVImport();
    bool browse_import_folder(HWND owner, std::wstring& path);
    std::shared_ptr<CVImportProgressView> makeProgressView(HWND parent);

    std::unique_ptr<CVTaskQueen> queue_;
    std::shared_ptr<CVImportProgressView> confirm_;  // main thread
    bool busy_ = false;                              // main thread
    HWND parent_ = nullptr;                          // main thread
};

// Fills the record from the file's tags (texts, length, the cover saved into the cover folder);
// unreadable tags leave those fields empty.
void readLocalMusicInfo(CVMusic* record, const std::wstring& path);
// A folder import's progress message on the main thread; frees it.
void on_import_progress(void* message);
// At start-up, once the library is loaded: lists the imported songs whose records were kept beside them
// in the Imported folder because the library could not store them then.
void listKeptImportRecords();
