// The typed readers and writers of every setting in corvo_setting.ini, the hot-key sections among them,
// and the start-with-login value with its desktop entry.
#include "UserSettings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "CVConstants.h"
#include "IniStore.h"
#include "WinRegistry.h"
#include "WinUtf.h"

namespace {

// Maps typed settings onto a section, a key and a default value in IniStore, which does the
// reading and writing; nothing is cached here. The lyric, download and start-up functions name
// their keys directly. The hot-key functions go by action name instead: hotKey finds the row in
// kHotKeys, and readHotKey or writeHotKey moves its four values. The start-with-login functions
// work on the registry Run value first and on a desktop autostart file second, and reading
// consults the Run value alone.
constexpr const char* kLyrics = "desktop_lyrics_section";

// Windows virtual-key codes for keys that have no character of their own. Letter keys need no
// constant, because their virtual-key code equals the upper-case ASCII code, so the table below
// writes 'V', 'W' and 'Q' directly.
constexpr int VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40, VK_F5 = 116;

// The defaults follow the field order of HotKeyInfo: shift, ctrl, alt, virtualKey. So {false,
// true, false, VK_F5} is Ctrl+F5, and the global row {false, true, true, VK_F5} is Ctrl+Alt+F5.
// Each global action has the key of its local counterpart plus Alt. The section strings are
// storage keys: altering the spelling of one makes a choice already saved under it read as the
// default.
const HotKeySection kHotKeys[] = {
    {"play_pause", "paly_pause_section", {false, true, false, VK_F5}},
    {"play_pre", "pre_music_section", {false, true, false, VK_LEFT}},
    {"play_next", "next_music_section", {false, true, false, VK_RIGHT}},
    {"play_up", "up_voice_section", {false, true, false, VK_UP}},
    {"play_down", "down_voice_section", {false, true, false, VK_DOWN}},
    {"favorite", "favorite_section", {false, true, false, 'V'}},
    {"open_close_music", "lyrics_section", {false, true, false, 'W'}},
    {"min_complete", "play_model_section", {false, true, false, 'Q'}},
    {"global_play_pause", "global_play_pause_section", {false, true, true, VK_F5}},
    {"global_play_pre", "global_play_pre_music_section", {false, true, true, VK_LEFT}},
    {"global_play_next", "global_play_next_music_section", {false, true, true, VK_RIGHT}},
    {"global_play_up", "global_up_voice_section", {false, true, true, VK_UP}},
    {"global_play_down", "global_down_voice_section", {false, true, true, VK_DOWN}},
    {"global_favorite", "global_favorite_section", {false, true, true, 'V'}},
    {"global_open_close_music", "global_lyrics_section", {false, true, true, 'W'}},
    {"global_min_complete", "global_play_model_section", {false, true, true, 'Q'}},
};

// Dereferences the search result without a check, so the action must be one of the names in
// kHotKeys. The callers below pass literals, which must stay in step with the table.
const HotKeySection& hotKey(const char* action) { return *findHotKeySection(action); }

}  // namespace

// Linear search with an exact, case-sensitive match. The pointer leads into the static table, so
// it stays valid for the whole run and must not be freed.
const HotKeySection* findHotKeySection(const std::string& action) {
    for (const auto& s : kHotKeys)
        if (action == s.action) return &s;
    // An unknown action gives null, which callers with names from outside the table have to test
    // for.
    return nullptr;
}

// Fills all four fields of out, each from its own ini key, with the row's default passed for a
// missing one. A section holding just iParam therefore combines the stored key with the default
// modifiers.
void readHotKey(const HotKeySection& s, HotKeyInfo& out) {
    // A flag counts only when stored as exactly 1.
    out.alt = IniStore::getSettingInt(s.section, "bAlt", s.defaults.alt ? 1 : 0) == 1;
    out.ctrl = IniStore::getSettingInt(s.section, "bCtrl", s.defaults.ctrl ? 1 : 0) == 1;
    out.shift = IniStore::getSettingInt(s.section, "bShift", s.defaults.shift ? 1 : 0) == 1;
    // The key code is handed on as stored, with no range check.
    out.virtualKey = IniStore::getSettingInt(s.section, "iParam", s.defaults.virtualKey);
}

// Stores flags as 1 or 0, the form readHotKey compares against, and under the same four key names;
// a name changed on one side must change on the other.
void writeHotKey(const HotKeySection& s, const HotKeyInfo& key) {
    IniStore::setSettingInt(s.section, "bAlt", key.alt ? 1 : 0);
    IniStore::setSettingInt(s.section, "bCtrl", key.ctrl ? 1 : 0);
    IniStore::setSettingInt(s.section, "bShift", key.shift ? 1 : 0);
    IniStore::setSettingInt(s.section, "iParam", key.virtualKey);
}

int32_t readLyricAlign() { return IniStore::getSettingInt(kLyrics, "align", 0); }
void writeLyricAlign(int32_t value) { IniStore::setSettingInt(kLyrics, "align", value); }
// Colours are kept as decimal text because the defaults, such as 4288256409, exceed the int32_t
// maximum of 2147483647 and would not fit the integer reader.
std::string readLyricBackColor() { return IniStore::getSettingString(kLyrics, "back_color", "4288256409"); }
void writeLyricBackColor(const std::string& value) {
    IniStore::setSettingString(kLyrics, "back_color", value);
}
int32_t readLyricColorIndex() {
    // Leading number, 0 when there is none, as the C run-time's decimal conversion reads it.
    return static_cast<int32_t>(std::atoi(IniStore::getSettingString(kLyrics, "index", "0").c_str()));
}
// Written as text to match readLyricColorIndex, which fetches a string and converts it.
void writeLyricColorIndex(int32_t value) {
    IniStore::setSettingString(kLyrics, "index", std::to_string(value));
}
// The two default colours fall back to empty text rather than to a colour number, so a caller has
// to handle an empty result.
std::string readLyricDefaultBackColor() {
    return IniStore::getSettingString(kLyrics, "default_back_color", "");
}
void writeLyricDefaultBackColor(const std::string& value) {
    IniStore::setSettingString(kLyrics, "default_back_color", value);
}
std::string readLyricDefaultForeColor() {
    return IniStore::getSettingString(kLyrics, "default_fore_color", "");
}
void writeLyricDefaultForeColor(const std::string& value) {
    IniStore::setSettingString(kLyrics, "default_fore_color", value);
}
// The marker "0" serves both as the fallback for a missing key and as a storable value, so writing
// "0" brings the default font back. The constant is wide text and is converted, since the result
// is UTF-8 in both cases.
std::string readLyricFont() {
    const std::string font = IniStore::getSettingString(kLyrics, "font", "0");
    return font == "0" ? plat::wideToUtf8(DEFAULT_LYRIC_FONT) : font;
}
void writeLyricFont(const std::string& value) { IniStore::setSettingString(kLyrics, "font", value); }
std::string readLyricColor() { return IniStore::getSettingString(kLyrics, "color", "4294525999"); }
void writeLyricColor(const std::string& value) { IniStore::setSettingString(kLyrics, "color", value); }
int32_t readLyricSize() { return IniStore::getSettingInt(kLyrics, "size", 24); }
void writeLyricSize(int32_t value) { IniStore::setSettingInt(kLyrics, "size", value); }
int32_t readDownloadNameType() { return IniStore::getSettingInt("download_filename_type", "type", 0); }
void writeDownloadNameType(int32_t value) {
    IniStore::setSettingInt("download_filename_type", "type", value);
}
std::string readDownloadFolder() { return IniStore::getSettingString("download_filepath", "path", ""); }
void writeDownloadFolder(const std::string& value) {
    IniStore::setSettingString("download_filepath", "path", value);
}
std::string readVoiceQuality() { return IniStore::getSettingString("quality_section", "voice_quality", "l"); }
void writeVoiceQuality(const std::string& value) {
    IniStore::setSettingString("quality_section", "voice_quality", value);
}
int32_t readQuitModel() { return IniStore::getSettingInt("quit_section", "quit_model", 0); }
void writeQuitModel(int32_t value) { IniStore::setSettingInt("quit_section", "quit_model", value); }
int32_t readShortcutStatus() {
    return IniStore::getSettingInt("shortcut_status_section", "shortcut_status", 0);
}
void writeShortcutStatus(int32_t value) {
    IniStore::setSettingInt("shortcut_status_section", "shortcut_status", value);
}
// The key is spelt "aready_start_up" in both the reader and the writer; correcting one alone would
// separate them, and correcting both would lose stored values.
int32_t readAlreadyStartUp() { return IniStore::getSettingInt("startup_section", "aready_start_up", 0); }
void writeAlreadyStartUp(int32_t value) {
    IniStore::setSettingInt("startup_section", "aready_start_up", value);
}
// Falls back to 1, unlike the neighbouring integer settings, which fall back to 0.
int32_t readStartupModel() { return IniStore::getSettingInt("startup_section", "startup_model", 1); }
void writeStartupModel(int32_t value) { IniStore::setSettingInt("startup_section", "startup_model", value); }
int32_t readPlayEffectValue() { return IniStore::getSettingInt("play_effect_value_section", "value", 0); }
void writePlayEffectValue(int32_t value) {
    IniStore::setSettingInt("play_effect_value_section", "value", value);
}

// From here on, each pair ties one fixed action name to the shared reader and writer, so sections
// and defaults are changed in kHotKeys and not here.
void readPlayPauseHotKey(HotKeyInfo& out) { readHotKey(hotKey("play_pause"), out); }
void writePlayPauseHotKey(const HotKeyInfo& key) { writeHotKey(hotKey("play_pause"), key); }
void readPlayPreHotKey(HotKeyInfo& out) { readHotKey(hotKey("play_pre"), out); }
void writePlayPreHotKey(const HotKeyInfo& key) { writeHotKey(hotKey("play_pre"), key); }
void readPlayNextHotKey(HotKeyInfo& out) { readHotKey(hotKey("play_next"), out); }
void writePlayNextHotKey(const HotKeyInfo& key) { writeHotKey(hotKey("play_next"), key); }
void readPlayUpHotKey(HotKeyInfo& out) { readHotKey(hotKey("play_up"), out); }
void writePlayUpHotKey(const HotKeyInfo& key) { writeHotKey(hotKey("play_up"), key); }
void readPlayDownHotKey(HotKeyInfo& out) { readHotKey(hotKey("play_down"), out); }
void writePlayDownHotKey(const HotKeyInfo& key) { writeHotKey(hotKey("play_down"), key); }
void readFavoriteHotKey(HotKeyInfo& out) { readHotKey(hotKey("favorite"), out); }
void writeFavoriteHotKey(const HotKeyInfo& key) { writeHotKey(hotKey("favorite"), key); }
void readOpenCloseMusicHotKey(HotKeyInfo& out) { readHotKey(hotKey("open_close_music"), out); }
void writeOpenCloseMusicHotKey(const HotKeyInfo& key) { writeHotKey(hotKey("open_close_music"), key); }
void readMinCompleteHotKey(HotKeyInfo& out) { readHotKey(hotKey("min_complete"), out); }
void writeMinCompleteHotKey(const HotKeyInfo& key) { writeHotKey(hotKey("min_complete"), key); }
void readGlobalPlayPauseHotKey(HotKeyInfo& out) { readHotKey(hotKey("global_play_pause"), out); }
void writeGlobalPlayPauseHotKey(const HotKeyInfo& key) { writeHotKey(hotKey("global_play_pause"), key); }
void readGlobalPlayPreHotKey(HotKeyInfo& out) { readHotKey(hotKey("global_play_pre"), out); }
void writeGlobalPlayPreHotKey(const HotKeyInfo& key) { writeHotKey(hotKey("global_play_pre"), key); }
void readGlobalPlayNextHotKey(HotKeyInfo& out) { readHotKey(hotKey("global_play_next"), out); }
void writeGlobalPlayNextHotKey(const HotKeyInfo& key) { writeHotKey(hotKey("global_play_next"), key); }
void readGlobalPlayUpHotKey(HotKeyInfo& out) { readHotKey(hotKey("global_play_up"), out); }
void writeGlobalPlayUpHotKey(const HotKeyInfo& key) { writeHotKey(hotKey("global_play_up"), key); }
void readGlobalPlayDownHotKey(HotKeyInfo& out) { readHotKey(hotKey("global_play_down"), out); }
void writeGlobalPlayDownHotKey(const HotKeyInfo& key) { writeHotKey(hotKey("global_play_down"), key); }
void readGlobalFavoriteHotKey(HotKeyInfo& out) { readHotKey(hotKey("global_favorite"), out); }
void writeGlobalFavoriteHotKey(const HotKeyInfo& key) { writeHotKey(hotKey("global_favorite"), key); }
void readGlobalOpenCloseMusicHotKey(HotKeyInfo& out) { readHotKey(hotKey("global_open_close_music"), out); }
void writeGlobalOpenCloseMusicHotKey(const HotKeyInfo& key) {
    writeHotKey(hotKey("global_open_close_music"), key);
}
void readGlobalMinCompleteHotKey(HotKeyInfo& out) { readHotKey(hotKey("global_min_complete"), out); }
void writeGlobalMinCompleteHotKey(const HotKeyInfo& key) { writeHotKey(hotKey("global_min_complete"), key); }

namespace {

const std::wstring kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kRunValue = L"ZentrixMusic";

// The desktop session's autostart entry mirrors the Run value, so that the choice takes effect on Linux.
std::filesystem::path autostartEntryPath() {
    // An environment variable that is set but empty counts as unset. XDG_CONFIG_HOME=/x gives
    // /x/autostart/ZentrixMusic.desktop; without it, HOME=/home/u gives
    // /home/u/.config/autostart/ZentrixMusic.desktop.
    std::filesystem::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".config";
    } else {
        // With neither variable usable the path is empty, and the callers then leave the file
        // system alone.
        return {};
    }
    return base / "autostart" / "ZentrixMusic.desktop";
}

// Quotes a program path for an Exec line: inside double quotes, the characters " ` $ \ take a backslash,
// and the desktop-entry string escaping doubles every backslash once more.
std::string execQuoted(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        // The literal is two backslashes in the file, which the desktop-entry string rules reduce
        // to the one that the quoting needs. A path /opt/a$b is written as "/opt/a\\$b".
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
        quoted += c;
    }
    return quoted + "\"";
}

// Best effort: a failure is not reported, and the entry already in place, if there is one, stays
// as it was.
void writeAutostartEntry(const std::wstring& programPath) {
    const auto path = autostartEntryPath();
    if (path.empty()) return;
    std::error_code ec;
    // The error code overload keeps a failure from throwing; the fopen below then fails if the
    // folder is still missing.
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::string text =
        "[Desktop Entry]\nType=Application\nName=Corvo\nExec=" + execQuoted(plat::wideToUtf8(programPath)) +
        " --tray\nX-GNOME-Autostart-enabled=true\n";
    // The text goes to a temporary file beside the target and is renamed over it, so a session
    // reading the entry finds the old text or the whole new one, never half of it.
    const auto temp = path.string() + ".tmp";
    if (FILE* f = std::fopen(temp.c_str(), "wb")) {
        const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose stands first so that the file is closed even after a short write, and because
        // buffered data may fail to reach the disk only at that point. The rename happens only
        // when both succeeded.
        if (std::fclose(f) == 0 && ok && std::rename(temp.c_str(), path.c_str()) == 0) return;
        std::remove(temp.c_str());
    }
}

}  // namespace

// True for a Run value that exists and is not empty. The stored program path is not compared with
// the running program.
bool readAutoStartValue() {
    const auto value = plat::reg::readString(plat::reg::Root::CurrentUser, kRunKey, kRunValue);
    return value && !value->empty();
}

void writeAutoStartValue(const std::wstring& programPath) {
    // The Run value goes first, and a failure there leaves the desktop entry untouched, so an
    // entry is not created for a choice that readAutoStartValue would report as off.
    if (!plat::reg::writeString(plat::reg::Root::CurrentUser, kRunKey, kRunValue,
                                L"\"" + programPath + L"\" --tray"))
        return;
    writeAutostartEntry(programPath);
}

void deleteAutoStartValue() {
    // The outcome is not examined, so the desktop entry is removed even when there was no Run
    // value to delete.
    plat::reg::deleteValue(plat::reg::Root::CurrentUser, kRunKey, kRunValue);
    const auto path = autostartEntryPath();
    std::error_code ec;
    // With an error code, remove does not throw, and a file that is already gone is no error.
    if (!path.empty()) std::filesystem::remove(path, ec);
}
