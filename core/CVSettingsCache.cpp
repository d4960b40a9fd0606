// The settings cache's state and change events, and the hot keys: loading, registering them on the
// main window and running the action a pressed key stands for.
#include "CVSettingsCache.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "CVConstants.h"
#include "CorvoHomeDelegate.h"
#include "FileLogger.h"
#include "MainWindowControl.h"
#include "ProgramPaths.h"
#include "SystemVolume.h"
#include "WinHotKeys.h"

namespace {

// Keeps one in-memory copy of the settings for the whole process, filled by load and read by the
// getters. A setter updates that copy and writes the value through to storage; many then send
// listeners an event id with the record, on the calling thread. Hot keys live in two maps: local
// ones are compared with each reported key press, global ones are registered with Windows and come
// back as ids, and both end in the same action chain. Media keys use further ids and bring a
// system volume object with them. Global and media registration needs the main window's handle.
struct State {
    CVSettingsRecord record;
    HotKeyMap local;
    HotKeyMap global;
    std::vector<AbsListSettingListener*> listeners;
    HotKeyMap failedGlobal;
    bool lastFailed = false;
    std::string lastFailedName;
    HotKeyInfo lastFailedKey;
    std::unique_ptr<SystemVolume> volume;
};

State& state() {
    // Never destroyed: downloads and playback read settings on their threads while the process ends.
    static auto* s = new State;
    return *s;
}

const char* const kLocalNames[] = {"play_pause", "play_pre", "play_next",        "play_up",
                                   "play_down",  "favorite", "open_close_music", "min_complete"};

// Global hot-key ids 1..8 in this order.
const char* const kGlobalNames[] = {"global_play_pause",       "global_play_pre",    "global_play_next",
                                    "global_play_up",          "global_play_down",   "global_favorite",
                                    "global_open_close_music", "global_min_complete"};

// The id is the table position plus one, which leaves 0 free to mean an unknown name:
// "global_play_next" sits at index 2 and gets 3.
int globalId(const std::string& name) {
    for (int i = 0; i < 8; ++i)
        if (name == kGlobalNames[i]) return i + 1;
    return 0;
}

// The colour texts are decimal; the C run-time conversion keeps the leading number and the low 32 bits.
uint32_t colorFromText(const std::string& text) {
    // "-1" and "4294967295" both become 0xFFFFFFFF, "12abc" becomes 12, and a text with no leading
    // number becomes 0.
    return static_cast<uint32_t>(static_cast<uint64_t>(std::strtoll(text.c_str(), nullptr, 10)));
}

// True when the text's number differs from the stored colour; a number beyond 32 bits always differs.
bool colorDiffers(const std::string& text, uint32_t stored) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    // The range spans signed and unsigned 32-bit values, so "-1" equals a stored 0xFFFFFFFF.
    // "4294967296" counts as different from a stored 0, although its low 32 bits are 0.
    if (value < INT32_MIN || value > static_cast<long long>(UINT32_MAX)) return true;
    return static_cast<uint32_t>(value) != stored;
}

// Kept outside State, so resetting the state leaves the handler in place. It is empty until
// setPlaybackKeys installs one, and until then runPlayback drops the key.
std::function<void(PlaybackKey)>& playbackKeys() {
    static std::function<void(PlaybackKey)> run;
    return run;
}

void runPlayback(PlaybackKey key) {
    if (playbackKeys()) playbackKeys()(key);
}

// Serves local and global keys with one chain by cutting the seven characters of "global_":
// "global_play_up" and "play_up" both reach VolumeUp. A name that matches no branch does nothing.
void runAction(const std::string& action) {
    CorvoHomeDelegate& home = corvoHome();
    const std::string base = action.rfind("global_", 0) == 0 ? action.substr(7) : action;
    if (base == "play_pause")
        runPlayback(PlaybackKey::PlayOrPause);
    else if (base == "play_pre")
        runPlayback(PlaybackKey::Previous);
    else if (base == "play_next")
        runPlayback(PlaybackKey::Next);
    else if (base == "play_up")
        runPlayback(PlaybackKey::VolumeUp);
    else if (base == "play_down")
        runPlayback(PlaybackKey::VolumeDown);
    else if (base == "favorite")
        home.toggleFavorite();
    else if (base == "open_close_music")
        home.showDesktopLyric(false);
    else if (base == "min_complete")
        home.toggleMainWindow();
}

// Null for a name outside the list, which onLocalHotKey takes as nothing to log.
const char* localLogText(const std::string& name) {
    if (name == "play_pause") return "LocalHotKey playPause hotkey";
    if (name == "play_pre") return "LocalHotKey playPre hotkey";
    if (name == "play_next") return "LocalHotKey playNext hotkey";
    if (name == "play_up") return "LocalHotKey play_up hotkey";
    if (name == "play_down") return "LocalHotKey play_down hotkey";
    if (name == "favorite") return "LocalHotKey favorite hotkey";
    if (name == "open_close_music") return "LocalHotKey open_close_music hotkey";
    if (name == "min_complete") return "LocalHotKey min_complete hotkey";
    return nullptr;
}

// Updates the map and then storage, without registering anything with Windows. The section lookup
// is dereferenced unchecked, so the name has to be one that findHotKeySection knows.
void setHotKey(HotKeyMap& map, const char* name, const HotKeyInfo& key) {
    map[name] = key;
    writeHotKey(*findHotKeySection(name), key);
}

// Leaves out as the caller passed it when the map has no such name, for instance before load has
// run.
void getHotKey(const HotKeyMap& map, const char* name, HotKeyInfo& out) {
    if (const auto it = map.find(name); it != map.end()) out = it->second;
}

}  // namespace

// Has to run before the getters are of use. It fills the record and both key maps, settles the
// start-up setting last, and sends no event, so listeners hear nothing of the loaded values.
void CVSettingsCache::load() {
    State& s = state();
    CVSettingsRecord& r = s.record;
    r.lyricAlign = readLyricAlign();
    r.lyricColor = colorFromText(readLyricColor());
    r.lyricBackColor = colorFromText(readLyricBackColor());
    r.lyricDefaultForeColor = colorFromText(readLyricDefaultForeColor());
    r.lyricDefaultBackColor = colorFromText(readLyricDefaultBackColor());
    r.lyricColorIndex = readLyricColorIndex();
    r.lyricSize = readLyricSize();
    r.lyricFont = readLyricFont();
    r.voiceQuality = readVoiceQuality();
    r.shortcutStatus = readShortcutStatus();
    r.quitModel = readQuitModel();
    r.downloadNameType = readDownloadNameType();
    r.downloadFolder = readDownloadFolder();

    for (const char* name : kLocalNames) {
        HotKeyInfo key;
        readHotKey(*findHotKeySection(name), key);
        // An entry already in the map is kept by emplace, so calling load again refreshes the
        // record but not the hot keys.
        s.local.emplace(name, key);
    }
    for (const char* name : kGlobalNames) {
        HotKeyInfo key;
        readHotKey(*findHotKeySection(name), key);
        s.global.emplace(name, key);
    }

    // After the first run the system's auto-start entry decides, and the stored model is rewritten
    // to match it. If the entry is gone while the model still says 1, the model becomes 0.
    if (readAlreadyStartUp() != 0) {
        r.startupModel = readAutoStartValue() ? 1 : 0;
        writeStartupModel(r.startupModel);
    } else if (readStartupModel() == 1) {
        // First run: the program starts with the session, hidden in the tray, until the user says otherwise
        // (on a desktop that shows no tray, such a start shows the window: see the start-up).
        writeAlreadyStartUp(1);
        writeAutoStartValue(programPaths().getModuleFileName());
        // The stored model was just read as 1, so only the record needs setting.
        r.startupModel = 1;
    } else {
        // The started-before mark is not written on this path, so while it stays 0 the next load
        // tests the stored model again.
        r.startupModel = 0;
    }
}

// Hands out a snapshot: later setter calls do not show in it.
void CVSettingsCache::getCopy(CVSettingsRecord& out) { out = state().record; }

// Copies both maps, so the caller can edit its own without touching the active keys.
void CVSettingsCache::getHotKeys(HotKeyMap& local, HotKeyMap& global) {
    local = state().local;
    global = state().global;
}

int32_t CVSettingsCache::getLyricAlign() { return state().record.lyricAlign; }
uint32_t CVSettingsCache::getLyricBackColor() { return state().record.lyricBackColor; }
int32_t CVSettingsCache::getLyricColorIndex() { return state().record.lyricColorIndex; }
uint32_t CVSettingsCache::getLyricDefaultBackColor() { return state().record.lyricDefaultBackColor; }
uint32_t CVSettingsCache::getLyricDefaultForeColor() { return state().record.lyricDefaultForeColor; }
std::string CVSettingsCache::getLyricFont() { return state().record.lyricFont; }
uint32_t CVSettingsCache::getLyricColor() { return state().record.lyricColor; }
int32_t CVSettingsCache::getLyricSize() { return state().record.lyricSize; }
int32_t CVSettingsCache::getDownloadNameType() { return state().record.downloadNameType; }
std::string CVSettingsCache::getDownloadFolder() { return state().record.downloadFolder; }
int32_t CVSettingsCache::getShortcutStatus() { return state().record.shortcutStatus; }
std::string CVSettingsCache::getVoiceQuality() { return state().record.voiceQuality; }
int32_t CVSettingsCache::getQuitModel() { return state().record.quitModel; }
int32_t CVSettingsCache::getStartupModel() { return state().record.startupModel; }
void CVSettingsCache::getPlayPauseHotKey(HotKeyInfo& out) { getHotKey(state().local, "play_pause", out); }
void CVSettingsCache::getPlayPreHotKey(HotKeyInfo& out) { getHotKey(state().local, "play_pre", out); }
void CVSettingsCache::getPlayNextHotKey(HotKeyInfo& out) { getHotKey(state().local, "play_next", out); }
void CVSettingsCache::getGlobalPlayPauseHotKey(HotKeyInfo& out) {
    getHotKey(state().global, "global_play_pause", out);
}
void CVSettingsCache::getGlobalPlayPreHotKey(HotKeyInfo& out) {
    getHotKey(state().global, "global_play_pre", out);
}
void CVSettingsCache::getGlobalPlayNextHotKey(HotKeyInfo& out) {
    getHotKey(state().global, "global_play_next", out);
}

// The comparison has to come before the assignment, or no change would ever be seen. The value is
// written even when equal, and the event goes out last so that listeners find the record and
// storage already updated.
void CVSettingsCache::setLyricAlign(int32_t value) {
    const bool changed = state().record.lyricAlign != value;
    state().record.lyricAlign = value;
    writeLyricAlign(value);
    if (changed) notifyChanged(kLyricChanged);
}

void CVSettingsCache::setLyricColorIndex(int32_t value) {
    const bool changed = state().record.lyricColorIndex != value;
    state().record.lyricColorIndex = value;
    writeLyricColorIndex(value);
    if (changed) notifyChanged(kLyricChanged);
}

void CVSettingsCache::setLyricSize(int32_t value) {
    const bool changed = state().record.lyricSize != value;
    state().record.lyricSize = value;
    writeLyricSize(value);
    if (changed) notifyChanged(kLyricChanged);
}

namespace {

// The reference points into the live record, so the difference is taken before it is overwritten.
// Storage receives the text exactly as given, while the record holds the converted number.
void setColor(uint32_t& stored, const std::string& text, void (*write)(const std::string&)) {
    const bool changed = colorDiffers(text, stored);
    stored = colorFromText(text);
    write(text);
    if (changed) CVSettingsCache::notifyChanged(CVSettingsCache::kLyricChanged);
}

}  // namespace

void CVSettingsCache::setLyricColor(const std::string& value) {
    setColor(state().record.lyricColor, value, writeLyricColor);
}
void CVSettingsCache::setLyricBackColor(const std::string& value) {
    setColor(state().record.lyricBackColor, value, writeLyricBackColor);
}
void CVSettingsCache::setLyricDefaultForeColor(const std::string& value) {
    setColor(state().record.lyricDefaultForeColor, value, writeLyricDefaultForeColor);
}
void CVSettingsCache::setLyricDefaultBackColor(const std::string& value) {
    setColor(state().record.lyricDefaultBackColor, value, writeLyricDefaultBackColor);
}

void CVSettingsCache::setLyricFont(const std::string& value) {
    const bool changed = state().record.lyricFont != value;
    state().record.lyricFont = value;
    writeLyricFont(value);
    if (changed) notifyChanged(kLyricChanged);
}

void CVSettingsCache::setQuitModel(int32_t value) {
    const bool changed = state().record.quitModel != value;
    state().record.quitModel = value;
    writeQuitModel(value);
    if (changed) notifyChanged(kQuitModelChanged);
}

void CVSettingsCache::setShortcutStatus(int32_t value) {
    const bool changed = state().record.shortcutStatus != value;
    state().record.shortcutStatus = value;
    writeShortcutStatus(value);
    if (changed) notifyChanged(kShortcutStatusChanged);
}

// Keeps three places in step: the record, the stored model and the system's auto-start entry. Only
// 1 creates the entry; every other value removes it. The entry is rewritten even when the model is
// unchanged, which refreshes the program path in it.
void CVSettingsCache::setAutoStart(int32_t startupModel) {
    const bool changed = state().record.startupModel != startupModel;
    state().record.startupModel = startupModel;
    writeStartupModel(startupModel);
    if (startupModel == 1)
        writeAutoStartValue(programPaths().getModuleFileName());
    else
        deleteAutoStartValue();
    if (changed) notifyChanged(kAutoStartChanged);
}

// Writes every time and sends no event, so whoever needs the new quality has to read it from the
// cache.
void CVSettingsCache::setVoiceQuality(const std::string& value) {
    state().record.voiceQuality = value;
    writeVoiceQuality(value);
}

void CVSettingsCache::setDownloadNameType(int32_t value) {
    // An equal value returns before the write, unlike in the lyric setters, and a new one is
    // stored without an event.
    if (state().record.downloadNameType == value) return;
    state().record.downloadNameType = value;
    writeDownloadNameType(value);
}

void CVSettingsCache::setDownloadFolder(const std::string& value) {
    if (state().record.downloadFolder == value) return;
    state().record.downloadFolder = value;
    writeDownloadFolder(value);
}

// The six play/pause, next and previous setters, local and global, send their own event each time,
// even for an unchanged key.
void CVSettingsCache::setPlayPauseHotKey(const HotKeyInfo& key) {
    setHotKey(state().local, "play_pause", key);
    notifyChanged(kPlayPauseHotKey);
}
void CVSettingsCache::setPlayNextHotKey(const HotKeyInfo& key) {
    setHotKey(state().local, "play_next", key);
    notifyChanged(kPlayNextHotKey);
}
void CVSettingsCache::setPlayPreHotKey(const HotKeyInfo& key) {
    setHotKey(state().local, "play_pre", key);
    notifyChanged(kPlayPreHotKey);
}
// Saving a global key does not make it active: registerGlobalHotKey or applyGlobalHotKeys does the
// registration.
void CVSettingsCache::setGlobalPlayPauseHotKey(const HotKeyInfo& key) {
    setHotKey(state().global, "global_play_pause", key);
    notifyChanged(kGlobalPlayPauseHotKey);
}
void CVSettingsCache::setGlobalPlayNextHotKey(const HotKeyInfo& key) {
    setHotKey(state().global, "global_play_next", key);
    notifyChanged(kGlobalPlayNextHotKey);
}
void CVSettingsCache::setGlobalPlayPreHotKey(const HotKeyInfo& key) {
    setHotKey(state().global, "global_play_pre", key);
    notifyChanged(kGlobalPlayPreHotKey);
}
// From here on the hot-key setters store without an event; a caller that wants listeners told can
// use notifyAllHotKeys.
void CVSettingsCache::setPlayUpHotKey(const HotKeyInfo& key) { setHotKey(state().local, "play_up", key); }
void CVSettingsCache::setPlayDownHotKey(const HotKeyInfo& key) { setHotKey(state().local, "play_down", key); }
void CVSettingsCache::setFavoriteHotKey(const HotKeyInfo& key) { setHotKey(state().local, "favorite", key); }
void CVSettingsCache::setOpenCloseMusicHotKey(const HotKeyInfo& key) {
    setHotKey(state().local, "open_close_music", key);
}
void CVSettingsCache::setMinCompleteHotKey(const HotKeyInfo& key) {
    setHotKey(state().local, "min_complete", key);
}
void CVSettingsCache::setGlobalPlayUpHotKey(const HotKeyInfo& key) {
    setHotKey(state().global, "global_play_up", key);
}
void CVSettingsCache::setGlobalPlayDownHotKey(const HotKeyInfo& key) {
    setHotKey(state().global, "global_play_down", key);
}
void CVSettingsCache::setGlobalFavoriteHotKey(const HotKeyInfo& key) {
    setHotKey(state().global, "global_favorite", key);
}
void CVSettingsCache::setGlobalOpenCloseMusicHotKey(const HotKeyInfo& key) {
    setHotKey(state().global, "global_open_close_music", key);
}
void CVSettingsCache::setGlobalMinCompleteHotKey(const HotKeyInfo& key) {
    setHotKey(state().global, "global_min_complete", key);
}

// The pointer is kept as it is and not owned, so a listener must be removed before it is
// destroyed. One added twice is called twice per event.
void CVSettingsCache::addListener(AbsListSettingListener* listener) { state().listeners.push_back(listener); }

void CVSettingsCache::removeListener(AbsListSettingListener* listener) {
    auto& l = state().listeners;
    // Takes out every occurrence, so one call undoes repeated additions; an unknown listener
    // changes nothing.
    l.erase(std::remove(l.begin(), l.end(), listener), l.end());
}

void CVSettingsCache::notifyChanged(int32_t eventId) {
    State& s = state();
    // The loop walks the live list, so a listener must not add or remove listeners from within
    // onCacheChanged.
    for (AbsListSettingListener* listener : s.listeners) {
        logString("Send CVCacheChangedEvent: " + std::to_string(eventId));
        listener->onCacheChanged(eventId, s.record);
    }
}

void CVSettingsCache::notifyAllHotKeys() { notifyChanged(kAllHotKeys); }

bool CVSettingsCache::registerHotKey(int id, bool shift, bool ctrl, bool alt, int32_t virtualKey) {
    // MOD_NOREPEAT keeps a held-down key from sending repeated hot-key messages.
    UINT modifiers = MOD_NOREPEAT;
    if (shift) modifiers |= MOD_SHIFT;
    if (ctrl) modifiers |= MOD_CONTROL;
    if (alt) modifiers |= MOD_ALT;
    // Windows ties the hot key to this window and refuses a window created by another thread, so
    // the call belongs on the main window's thread. It also fails when the combination is already
    // taken.
    return RegisterHotKey(mainWindowControl().GetHWND(), id, modifiers, static_cast<UINT>(virtualKey));
}

// False when the id was not registered, which registerGlobalHotKey uses to learn whether a key was
// active.
bool CVSettingsCache::unregisterHotKey(int id) { return UnregisterHotKey(mainWindowControl().GetHWND(), id); }

void CVSettingsCache::applyGlobalHotKeys(bool enable) {
    State& s = state();
    // The failures describe the latest pass only, so after switching the keys off the map is
    // empty.
    s.failedGlobal.clear();
    for (const auto& [name, key] : s.global) {
        const int id = globalId(name);
        if (id == 0) continue;
        if (!enable) {
            unregisterHotKey(id);
        } else if (!registerHotKey(id, key.shift, key.ctrl, key.alt, key.virtualKey)) {
            // A refused key stays in the global map and is listed here as well, so the settings
            // can still show it; the other keys are registered regardless.
            s.failedGlobal[name] = key;
        }
    }
}

// Tries a new combination for one action. On success the global map and storage remain as they
// were; the matching setter is what saves the key.
void CVSettingsCache::registerGlobalHotKey(const std::string& name, bool shift, bool ctrl, bool alt,
                                           int32_t virtualKey) {
    State& s = state();
    // Cleared ahead of the name check, so an earlier failure is forgotten even when the name is
    // unknown.
    s.lastFailed = false;
    const int id = globalId(name);
    if (id == 0) return;
    // The id has to be freed before it can take another combination. The result also tells whether
    // there was an active key to bring back.
    const bool hadWorkingKey = unregisterHotKey(id);
    if (!registerHotKey(id, shift, ctrl, alt, virtualKey)) {
        s.lastFailed = true;
        s.lastFailedName = name;
        s.lastFailedKey = HotKeyInfo{shift, ctrl, alt, virtualKey};
        logA((name + " register failed!").c_str());
        // The refused combination is not stored, so the action keeps its previous key: register it again,
        // or the stored key would show as active while no press of it reaches us.
        const auto previous = s.global.find(name);
        // With no active key before, for example while global keys are switched off, a failed
        // attempt must not switch the old one on.
        if (hadWorkingKey && previous != s.global.end()) {
            const HotKeyInfo& key = previous->second;
            registerHotKey(id, key.shift, key.ctrl, key.alt, key.virtualKey);
        }
    }
}

// Only forgets the recorded failure; neither the key nor its registration changes.
void CVSettingsCache::removeFailedGlobalHotKey(const std::string& name) { state().failedGlobal.erase(name); }

void CVSettingsCache::restoreDefaultGlobalHotKeys() {
    // The old keys are unregistered first, while the map still lists them. Registering the
    // defaults afterwards rebuilds the failure map, where a default that another program holds
    // will appear. Nothing is written to storage here.
    applyGlobalHotKeys(false);
    State& s = state();
    s.global.clear();
    for (const char* name : kGlobalNames) s.global.emplace(name, findHotKeySection(name)->defaults);
    applyGlobalHotKeys(true);
}

namespace {

struct MediaKey {
    int id;
    int virtualKey;
};
// Ids 9 to 14 continue after the global keys' 1 to 8, so onGlobalHotKey can tell them all apart by
// number. The pairs have to match its cases.
const MediaKey kMediaKeys[] = {{9, VK_MEDIA_PLAY_PAUSE}, {10, VK_MEDIA_NEXT_TRACK}, {11, VK_MEDIA_PREV_TRACK},
                               {12, VK_VOLUME_UP},       {13, VK_VOLUME_DOWN},      {14, VK_VOLUME_MUTE}};

}  // namespace

// Registers the keyboard's media keys without modifiers. A refused key is neither reported nor
// recorded: it just does not reach the program.
void CVSettingsCache::setMediaKeys(bool enable) {
    State& s = state();
    if (enable) {
        // Repeated enabling keeps the existing volume object and does not run init again.
        if (!s.volume) {
            s.volume = std::make_unique<SystemVolume>();
            s.volume->init();
        }
        for (const auto& k : kMediaKeys) registerHotKey(k.id, false, false, false, k.virtualKey);
    } else {
        // Once the object is gone, a late volume press finds no volume in onGlobalHotKey and is
        // only logged.
        s.volume.reset();
        for (const auto& k : kMediaKeys) unregisterHotKey(k.id);
    }
}

// Replaces any earlier handler; an empty function turns the playback actions off.
void CVSettingsCache::setPlaybackKeys(std::function<void(PlaybackKey)> run) {
    playbackKeys() = std::move(run);
}

// Entry point for a pressed registered key, by its id. The action runs before its log line, and an
// id outside 1 to 14 is ignored.
void CVSettingsCache::onGlobalHotKey(int id) {
    static const char* const kGlobalLog[] = {"Global playPause hotkey",      "Global playPre hotkey",
                                             "Global playNext hotkey",       "Global voiceUp hotkey",
                                             "Global voiceDown hotkey",      "Global favorite hotkey",
                                             "Global openCloseLyric hotkey", "Global playModel hotkey"};
    State& s = state();
    switch (id) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
            // The id minus one indexes both the name and the log table, so their order must agree:
            // id 7 runs "global_open_close_music" and logs the seventh text.
            runAction(kGlobalNames[id - 1]);
            logA(kGlobalLog[id - 1]);
            break;
        case 9:
            runPlayback(PlaybackKey::PlayOrPause);
            logA("media playPause hotkey");
            break;
        case 10:
            runPlayback(PlaybackKey::Next);
            logA("media playNext hotkey");
            break;
        case 11:
            runPlayback(PlaybackKey::Previous);
            logA("media playPre hotkey");
            break;
        case 12:
            // The media volume keys act on the SystemVolume object, whereas the configurable
            // play_up and play_down actions go to the playback handler.
            if (s.volume) s.volume->volumeUp();
            logA("media playUp hotkey");
            break;
        case 13:
            if (s.volume) s.volume->volumeDown();
            logA("media playDown hotkey");
            break;
        case 14:
            if (s.volume) s.volume->toggleMute();
            logA("media playMute hotkey");
            break;
        default:
            break;
    }
}

void CVSettingsCache::onLocalHotKey(bool shift, bool ctrl, bool alt, int32_t virtualKey) {
    const HotKeyMap local = state().local;  // an action may change the settings
    for (const auto& [name, key] : local) {
        // All three modifiers must match exactly: a key stored as Ctrl+P does not answer to
        // Ctrl+Shift+P. The loop does not stop at a match, so two actions sharing a combination
        // both run.
        if (key.shift != shift || key.ctrl != ctrl || key.alt != alt || key.virtualKey != virtualKey)
            continue;
        runAction(name);
        if (const char* text = localLogText(name)) logA(text);
    }
}

HotKeyMap CVSettingsCache::getFailedGlobalHotKeys() { return state().failedGlobal; }

// Reports what the latest registerGlobalHotKey call left behind. Without a failure both outputs
// stay untouched, and reading does not clear the failure, so asking again gives the same answer.
bool CVSettingsCache::getLastRegistrationFailure(std::string& name, HotKeyInfo& key) {
    if (!state().lastFailed) return false;
    name = state().lastFailedName;
    key = state().lastFailedKey;
    return true;
}

// True from the enabling of the media keys until they are disabled.
bool CVSettingsCache::hasSystemVolume() { return state().volume != nullptr; }

// Assigns into the existing object, so its address stays valid. Listeners, key maps and the volume
// object go, but keys registered with Windows are not unregistered.
void CVSettingsCache::resetForTests() { state() = State{}; }
