// The user's persisted choices in corvo_setting.ini: one read and one write function per setting, and the
// start-with-login value. Nothing is kept here; every call goes to the file.
#pragma once

#include <cstdint>
#include <string>

struct HotKeyInfo {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    int32_t virtualKey = 0;

    bool operator==(const HotKeyInfo&) const = default;
};

int32_t readLyricAlign();
void writeLyricAlign(int32_t value);
std::string readLyricBackColor();
void writeLyricBackColor(const std::string& value);
int32_t readLyricColorIndex();
void writeLyricColorIndex(int32_t value);
std::string readLyricDefaultBackColor();
void writeLyricDefaultBackColor(const std::string& value);
std::string readLyricDefaultForeColor();
void writeLyricDefaultForeColor(const std::string& value);
std::string readLyricFont();  // UTF-8; the stored "0" means the default font
void writeLyricFont(const std::string& value);
std::string readLyricColor();
void writeLyricColor(const std::string& value);
int32_t readLyricSize();
void writeLyricSize(int32_t value);
int32_t readDownloadNameType();
void writeDownloadNameType(int32_t value);
std::string readDownloadFolder();
void writeDownloadFolder(const std::string& value);
std::string readVoiceQuality();
void writeVoiceQuality(const std::string& value);
int32_t readQuitModel();
void writeQuitModel(int32_t value);
int32_t readShortcutStatus();
void writeShortcutStatus(int32_t value);
int32_t readAlreadyStartUp();
void writeAlreadyStartUp(int32_t value);
int32_t readStartupModel();
void writeStartupModel(int32_t value);
int32_t readPlayEffectValue();
void writePlayEffectValue(int32_t value);

void readPlayPauseHotKey(HotKeyInfo& out);
void writePlayPauseHotKey(const HotKeyInfo& key);
void readPlayPreHotKey(HotKeyInfo& out);
void writePlayPreHotKey(const HotKeyInfo& key);
void readPlayNextHotKey(HotKeyInfo& out);
void writePlayNextHotKey(const HotKeyInfo& key);
void readPlayUpHotKey(HotKeyInfo& out);
void writePlayUpHotKey(const HotKeyInfo& key);
void readPlayDownHotKey(HotKeyInfo& out);
void writePlayDownHotKey(const HotKeyInfo& key);
void readFavoriteHotKey(HotKeyInfo& out);
void writeFavoriteHotKey(const HotKeyInfo& key);
void readOpenCloseMusicHotKey(HotKeyInfo& out);
void writeOpenCloseMusicHotKey(const HotKeyInfo& key);
void readMinCompleteHotKey(HotKeyInfo& out);
void writeMinCompleteHotKey(const HotKeyInfo& key);
void readGlobalPlayPauseHotKey(HotKeyInfo& out);
void writeGlobalPlayPauseHotKey(const HotKeyInfo& key);
void readGlobalPlayPreHotKey(HotKeyInfo& out);
void writeGlobalPlayPreHotKey(const HotKeyInfo& key);
void readGlobalPlayNextHotKey(HotKeyInfo& out);
void writeGlobalPlayNextHotKey(const HotKeyInfo& key);
void readGlobalPlayUpHotKey(HotKeyInfo& out);
void writeGlobalPlayUpHotKey(const HotKeyInfo& key);
void readGlobalPlayDownHotKey(HotKeyInfo& out);
void writeGlobalPlayDownHotKey(const HotKeyInfo& key);
void readGlobalFavoriteHotKey(HotKeyInfo& out);
void writeGlobalFavoriteHotKey(const HotKeyInfo& key);
void readGlobalOpenCloseMusicHotKey(HotKeyInfo& out);
void writeGlobalOpenCloseMusicHotKey(const HotKeyInfo& key);
void readGlobalMinCompleteHotKey(HotKeyInfo& out);
void writeGlobalMinCompleteHotKey(const HotKeyInfo& key);

// The hot-key sections by action name, for code that walks all sixteen (the settings cache).
struct HotKeySection {
    const char* action;   // HotKeyName constant
    const char* section;  // ini section, spelt as the files have it
    HotKeyInfo defaults;
};
const HotKeySection* findHotKeySection(const std::string& action);
void readHotKey(const HotKeySection& section, HotKeyInfo& out);
void writeHotKey(const HotKeySection& section, const HotKeyInfo& key);

// Start with the user's session: the Run value "ZentrixMusic" (quoted program path + " --tray"), also kept
// as an autostart entry of the desktop session.
bool readAutoStartValue();
void writeAutoStartValue(const std::wstring& programPath);
void deleteAutoStartValue();
