// Access to the client's three ini files. Every call looks at the file afresh and every write saves it
// at once; a file's parse is reused only while the file on disk is the one parsed (same file, size and
// time), and the settings cache is the in-memory copy. Writes to one file are serialised, across threads
// and processes (an advisory lock file beside it), and saved atomically (temp file, then rename), so
// concurrent writers lose nothing and a crash mid-save never leaves a half file; the temp file such a
// crash leaves is removed by the next process's first use of the file. A file that cannot be read whole
// (NUL bytes, bytes that are not UTF-8, lines that are neither section nor key, a cut-off end, a file
// that cannot be opened, a folder or a loop of links in its place, an empty file, or one far larger than
// the client ever writes, which is read no further than that bound) reads as the keys that could be
// read, the keys under a section line that was lost read under the section of the file they belong to,
// and is never saved over: the first change keeps it beside, as "<name>.bad-<time>"; the log says what
// was found and mended (once the log is open, for what start-up reads before). A save that fails is logged
// with the file and the reason. Reads never wait for another process, and a write waits for another process's
// turn a few seconds at most, so a stopped or hung copy of the client holding a file never hangs this one. A
// key or value holding CR, LF or NUL is refused (logged, nothing written): it could forge other keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace IniStore {

// corvo.ini, section "corvo" (the image-cache index). Its writes return at once: a writer thread saves
// them in the order made, many in one save; this process reads them back at once, other processes once
// saved.
std::string getAppString(const std::string& key, const std::string& defaultValue);
void setAppString(const std::string& key, const std::string& value);
void deleteAppKey(const std::string& key);
// Waits until every corvo.ini write made before the call is saved; false when the limit passed first.
bool waitForAppWrites(std::chrono::milliseconds limit);
// Deletes corvo.ini during its turn, so that no writer's save is lost half-way or brings back a half
// file. True when the file is gone (it was removed, or there was none); the error text otherwise.
bool removeAppFile(std::string* error = nullptr);

// corvo_info.ini (user information and window state).
std::string getInfoString(const std::string& key, const std::string& defaultValue);
void setInfoString(const std::string& key, const std::string& value);
int32_t getInfoInt(const char* section, const std::string& key, int32_t defaultValue);
void setInfoInt(const char* section, const std::string& key, int32_t value);

// corvo_setting.ini (user settings).
std::string getSettingString(const char* section, const std::string& key, const std::string& defaultValue);
void setSettingString(const char* section, const std::string& key, const std::string& value);
int32_t getSettingInt(const char* section, const std::string& key, int32_t defaultValue);
void setSettingInt(const char* section, const std::string& key, int32_t value);

// The saves of the ini files that failed on the calling thread since it started: how many, and the file
// and the errno value of the latest. A change the user makes compares the count before and after
// (SettingSaveWatch), so that a change the files did not take is told.
struct FailedSaves {
    uint64_t count = 0;
    std::string path;
    int error = 0;
};
FailedSaves failedSavesOnThisThread();

// How many times a file's bytes were parsed in this process (each file is parsed again only when it
// changed on disk).
uint64_t parsesForTests();

// How long a write waits for another process's turn at a file before it goes ahead without it (5 s);
// returns the previous limit.
std::chrono::milliseconds setTurnWaitForTests(std::chrono::milliseconds limit);

// Strict decimal: optional sign, digits only, within 32 bits; anything else is not a whole number.
bool parseInt32(const std::string& text, int32_t& out);

}  // namespace IniStore

std::string getProgramSetting(const char* section, const std::string& key, const std::string& defaultValue);
void setProgramSetting(const char* section, const std::string& key, const std::string& value);
