// The in-memory copy of the user's settings and hot keys, with numbered change events to listeners; it
// also registers the global and media hot keys on the main window and turns hot-key messages into player
// and window actions. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "UserSettings.h"

// What the playback hot keys (global and media keys) ask of the player.
enum class PlaybackKey { PlayOrPause, Previous, Next, VolumeUp, VolumeDown };

struct CVSettingsRecord {
    int32_t lyricAlign = 0;
    std::string lyricFont;
    uint32_t lyricColor = 0;
    uint32_t lyricBackColor = 0;
    uint32_t lyricDefaultForeColor = 0;
    uint32_t lyricDefaultBackColor = 0;
    int32_t lyricSize = 0;
    int32_t lyricColorIndex = 0;
    std::string voiceQuality;
    int32_t shortcutStatus = 0;
    int32_t quitModel = 0;
    int32_t downloadNameType = 0;
    std::string downloadFolder;
    int32_t startupModel = 0;
};

class AbsListSettingListener {
public:
    virtual ~AbsListSettingListener() = default;
    virtual void onCacheChanged(int32_t eventId, const CVSettingsRecord& record) = 0;
};

using HotKeyMap = std::map<std::string, HotKeyInfo>;

class SystemVolume;

class CVSettingsCache {
public:
    // Change events.
    enum Event : int32_t {
        kLyricChanged = 1,
        kQuitModelChanged = 2,
        kAllHotKeys = 3,
        kPlayPauseHotKey = 4,
        kPlayNextHotKey = 5,
        kPlayPreHotKey = 6,
        kGlobalPlayPauseHotKey = 7,
        kGlobalPlayNextHotKey = 8,
        kGlobalPlayPreHotKey = 9,
        kShortcutStatusChanged = 10,
        kAutoStartChanged = 11,
    };

    static void load();

    static void getCopy(CVSettingsRecord& out);
    static void getHotKeys(HotKeyMap& local, HotKeyMap& global);
    static int32_t getLyricAlign();
    static uint32_t getLyricBackColor();
    static int32_t getLyricColorIndex();
    static uint32_t getLyricDefaultBackColor();
    static uint32_t getLyricDefaultForeColor();
    static std::string getLyricFont();
    static uint32_t getLyricColor();
    static int32_t getLyricSize();
    static int32_t getDownloadNameType();
    static std::string getDownloadFolder();
    static int32_t getShortcutStatus();
    static std::string getVoiceQuality();
    static int32_t getQuitModel();
    static int32_t getStartupModel();
    static void getPlayPauseHotKey(HotKeyInfo& out);
    static void getPlayPreHotKey(HotKeyInfo& out);
    static void getPlayNextHotKey(HotKeyInfo& out);
    static void getGlobalPlayPauseHotKey(HotKeyInfo& out);
    static void getGlobalPlayPreHotKey(HotKeyInfo& out);
    static void getGlobalPlayNextHotKey(HotKeyInfo& out);

    static void setLyricAlign(int32_t value);
    static void setLyricBackColor(const std::string& value);
    static void setLyricColorIndex(int32_t value);
    static void setLyricDefaultBackColor(const std::string& value);
    static void setLyricDefaultForeColor(const std::string& value);
    static void setLyricFont(const std::string& value);
    static void setLyricColor(const std::string& value);
    static void setLyricSize(int32_t value);
    static void setDownloadNameType(int32_t value);
    static void setDownloadFolder(const std::string& value);
    static void setVoiceQuality(const std::string& value);
    static void setShortcutStatus(int32_t value);
    static void setQuitModel(int32_t value);
    static void setAutoStart(int32_t startupModel);
    static void setPlayPauseHotKey(const HotKeyInfo& key);
    static void setPlayPreHotKey(const HotKeyInfo& key);
    static void setPlayNextHotKey(const HotKeyInfo& key);
    static void setPlayUpHotKey(const HotKeyInfo& key);
    static void setPlayDownHotKey(const HotKeyInfo& key);
    static void setFavoriteHotKey(const HotKeyInfo& key);
    static void setOpenCloseMusicHotKey(const HotKeyInfo& key);
    static void setMinCompleteHotKey(const HotKeyInfo& key);
    static void setGlobalPlayPauseHotKey(const HotKeyInfo& key);
    static void setGlobalPlayPreHotKey(const HotKeyInfo& key);
    static void setGlobalPlayNextHotKey(const HotKeyInfo& key);
    static void setGlobalPlayUpHotKey(const HotKeyInfo& key);
    static void setGlobalPlayDownHotKey(const HotKeyInfo& key);
    static void setGlobalFavoriteHotKey(const HotKeyInfo& key);
    static void setGlobalOpenCloseMusicHotKey(const HotKeyInfo& key);
    static void setGlobalMinCompleteHotKey(const HotKeyInfo& key);

    static void addListener(AbsListSettingListener* listener);
    static void removeListener(AbsListSettingListener* listener);
    static void notifyChanged(int32_t eventId);
    static void notifyAllHotKeys();

    static bool registerHotKey(int id, bool shift, bool ctrl, bool alt, int32_t virtualKey);
    static bool unregisterHotKey(int id);
    static void applyGlobalHotKeys(bool enable);
    static void registerGlobalHotKey(const std::string& name, bool shift, bool ctrl, bool alt,
                                     int32_t virtualKey);
    static void restoreDefaultGlobalHotKeys();
    // Forgets that the global hot key's registration failed (a new key for it is being stored).
    static void removeFailedGlobalHotKey(const std::string& name);
    static void setMediaKeys(bool enable);
    static void onGlobalHotKey(int id);
    // Where the playback hot keys go: the player's commands, connected at start-up (the player sits above
    // this layer). Until then they do nothing; an empty function disconnects.
    static void setPlaybackKeys(std::function<void(PlaybackKey)> run);
    static void onLocalHotKey(bool shift, bool ctrl, bool alt, int32_t virtualKey);

    // What the settings window reads to show a conflict.
    static HotKeyMap getFailedGlobalHotKeys();
    // True when the last single registration was refused; then name and key tell which.
    static bool getLastRegistrationFailure(std::string& name, HotKeyInfo& key);
    static bool hasSystemVolume();

    // Back to the state before load (empty record and maps, no listeners, media keys off). For tests.
    static void resetForTests();
};
