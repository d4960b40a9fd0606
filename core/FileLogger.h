// The client's diagnostic log: one UTF-16LE file (no byte-order mark, CR LF line ends) under the data
// folder, one time-stamped line per message, moved aside to ".bak" when the program starts on a new day.
// Every message also goes to the debugger output.
#pragma once

#include <string>
#include <vector>

#include "WinCriticalSection.h"

class FileLogger {
public:
    // The process's logger, created on the first call. Until it is opened, lines reach only the
    // debugger output.
    static FileLogger& instance();

    FileLogger();
    ~FileLogger();
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // Remembers the path, creates the log's folder (one level) when missing, and when a log already
    // exists moves it to "<path>.bak" unless the day stamp in the folder's "config.ini" is today.
    void open(const std::wstring& path);
    // Appends "[YYYY/MM/DD hh:mm:ss] " + message + CR LF; a line that cannot be written is dropped.
    void write(const std::wstring& message);
    // Appends each message as write does, all with the same time and in one write to the file (so no
    // other process's line lands between them); those that cannot be written are dropped.
    void writeLines(const std::vector<std::wstring>& messages);
    // Writes the message as write does once the log is open; before that, keeps it (with the time it was
    // said, a few dozen lines at most) for writeHeld.
    void writeOrHold(const std::wstring& message);
    // Writes the lines kept before the log was opened, in one write, with the times they were said.
    // Start-up calls it once it has opened the log and written its first lines.
    void writeHeld();
    // Forgets the path and the lines kept: later lines are dropped (tests use this to start over).
    void close();
    bool isOpen();

private:
    void closeFile();  // under the lock
    // The open log, opened afresh when it was removed or moved aside; -1 when none. Under the lock.
    int openFile();

    CRITICAL_SECTION lock_;
    std::wstring path_;
    int fd_ = -1;                     // the log, open for appending once a line was written
    std::vector<std::wstring> held_;  // whole lines, prefix and CR LF included
    size_t heldDropped_ = 0;
};

// Writes the message to the process's log, and to the debugger output with a line feed added when it
// does not end with one.
void logWString(const std::wstring& message);
void logW(const wchar_t* message);
// logWString for what the log must show even when it is found before the log is opened (a damaged
// settings file read at start-up): such a message is kept and written once start-up opens the log.
void logWStringOnceOpen(const std::wstring& message);
// logWString for many messages at once: one write to the log for all of them (a walk over thousands of
// files logs a line for each).
void logWStrings(const std::vector<std::wstring>& messages);
// UTF-8 messages pass through the ANSI code page on their way to the log, so characters the page lacks
// are lost; use the wide forms for text that must arrive whole.
void logString(const std::string& message);
void logA(const char* message);
