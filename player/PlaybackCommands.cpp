// The registered playback commands and their listeners, and the process-wide implementation over the
// play list manager and the player, with the stored mode and volume.
#include "PlaybackCommands.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "CVConstants.h"
#include "CVMusicManager.h"
#include "CVSettingsCache.h"
#include "IniStore.h"
#include "SettingSaveWatch.h"
#include "audio/AudioPlayer.h"
#include "playlist/CVMusicPlaylistManager.h"

namespace {

const char kSettingSection[] = "Setting";
const char kVolumeKey[] = "USER_VOLUME_VALUE";
const char kMutedKey[] = "USER_NOVOLUME";
// Matches volumeFromPercent(30): 30 * 65535 / 100 is cut to 19660, and percentFromVolume turns
// that back into 30.
const int kDefaultVolume = 19660;  // 30 percent, a fresh start's volume

// Returned by reference so that setPlaybackCommands can assign through it; null means nothing is
// registered.
PlaybackCommands*& registered() {
    static PlaybackCommands* commands = nullptr;
    return commands;
}

std::vector<PlaybackListener*>& listeners() {
    static std::vector<PlaybackListener*> all;
    return all;
}

// A listener may remove itself (or another) while it is told: each one still registered hears once.
template <typename F>
void tell(F&& f) {
    // Iterates over a copy, since a listener that adds or removes one would invalidate iterators
    // into the live list. One added during the round first hears the next change.
    const std::vector<PlaybackListener*> now = listeners();
    for (PlaybackListener* listener : now)
        if (std::find(listeners().begin(), listeners().end(), listener) != listeners().end()) f(*listener);
}

bool storedMuted() { return IniStore::getInfoInt(kSettingSection, kMutedKey, 0) != 0; }
int storedVolume() { return IniStore::getInfoInt(kSettingSection, kVolumeKey, kDefaultVolume); }

}  // namespace

// Cycle leaves the switch for the final return, so a value outside the enum also gives 0.
int toListOrder(PlayMode mode) {
    switch (mode) {
        case PlayMode::Single:
            return 1;
        case PlayMode::Random:
            return 3;
        case PlayMode::Cycle:
            break;
    }
    return 0;
}

// Undoes toListOrder for 0, 1 and 3. Order 2 does not survive a round trip: it reads as Cycle,
// which goes back as 0.
PlayMode fromListOrder(int order) {
    if (order == 1) return PlayMode::Single;
    if (order == 3) return PlayMode::Random;
    return PlayMode::Cycle;
}

// Single and Random use the same digits as the list order, but Cycle is "2" here and 0 there, so
// the two forms must not be interchanged.
std::string toStoredMode(PlayMode mode) {
    switch (mode) {
        case PlayMode::Single:
            return "1";
        case PlayMode::Random:
            return "3";
        case PlayMode::Cycle:
            break;
    }
    return "2";
}

std::optional<PlayMode> fromStoredMode(const std::string& text) {
    if (text == "1") return PlayMode::Single;
    if (text == "2") return PlayMode::Cycle;
    if (text == "3") return PlayMode::Random;
    return std::nullopt;
}

// Single has no page name, so it can never come out of here.
std::optional<PlayMode> fromPageMode(const std::string& name) {
    if (name == "Random") return PlayMode::Random;
    if (name == "RepeatAll") return PlayMode::Cycle;
    return std::nullopt;
}

// Clamping comes first, which keeps the product within int. The division cuts: 50 percent gives
// 32767.
int volumeFromPercent(int percent) { return std::clamp(percent, 0, 100) * 65535 / 100; }

// Adding half the divisor rounds to the nearest percent and makes up for the cut in
// volumeFromPercent: 5 percent is 3276, which plain division would read back as 4, so repeated
// volume steps would drift.
int percentFromVolume(int volume) {
    const int64_t scaled = int64_t(std::clamp(volume, 0, 65535)) * 100;
    return static_cast<int>((scaled + 65535 / 2) / 65535);
}

PlaybackCommands& playbackCommands() {
    static ListPlayback processWide;
    return registered() != nullptr ? *registered() : processWide;
}

// The pointer is used by every later playbackCommands() call, so the object has to be unregistered
// before it is destroyed.
void setPlaybackCommands(PlaybackCommands* commands) { registered() = commands; }

void addPlaybackListener(PlaybackListener* listener) {
    if (listener == nullptr) return;
    // Adding the same listener twice keeps one entry, so it hears each change once and one removal
    // is enough.
    if (std::find(listeners().begin(), listeners().end(), listener) == listeners().end())
        listeners().push_back(listener);
}

void removePlaybackListener(PlaybackListener* listener) { std::erase(listeners(), listener); }

ListPlayback::ListPlayback()
    : ListPlayback([] { return CVMusicPlaylistManager::shared(); },
                   [] { return AudioPlayer::GetInstance(); }) {
    songLists_ = [] { return CVMusicManager::sharedPlaylistManager(); };
}

// The lambda copies the member lists_, not the parameter, which has already been moved from. This
// relies on lists_ being declared before songLists_.
ListPlayback::ListPlayback(std::function<CVMusicPlaylistManager*()> lists,
                           std::function<AudioPlayer*()> player)
    : lists_(std::move(lists)),
      player_(std::move(player)),
      songLists_([lists = lists_] { return static_cast<CVMusicPlaylistManagerBase*>(lists()); }) {}

void ListPlayback::play() {
    if (CVMusicPlaylistManager* lists = lists_()) lists->play();
}

void ListPlayback::pause() {
    if (CVMusicPlaylistManager* lists = lists_()) lists->pause();
}

// The player is asked for the state, but the command goes through the play list. Without a player
// this counts as not playing and calls play().
void ListPlayback::playOrPause() {
    AudioPlayer* player = player_();
    if (player != nullptr && player->isPlaying())
        pause();
    else
        play();
}

void ListPlayback::next() {
    if (CVMusicPlaylistManager* lists = lists_()) lists->playNext();
}

void ListPlayback::previous() {
    if (CVMusicPlaylistManager* lists = lists_()) lists->playPrevious();
}

void ListPlayback::seek(int64_t positionMs) {
    if (CVMusicPlaylistManager* lists = lists_()) lists->seekCurrent(positionMs);
}

bool ListPlayback::playSongs(const std::vector<std::string>& songIds, int startIndex, const wchar_t* listName,
                             CVMusicOperationHandler* handler,
                             const CVMusicPlaylistManagerBase::Options* options) {
    CVMusicPlaylistManagerBase* lists = songLists_();
    if (lists == nullptr) return false;
    lists->playSongIds(songIds, startIndex, true, listName, handler, options);
    // True means only that the request was handed on, not that a song plays.
    return true;
}

void ListPlayback::playLocalSongs(const std::vector<std::string>& localIds, int startIndex) {
    if (CVMusicPlaylistManager* lists = lists_()) lists->playLocalAudioIds(localIds, startIndex, true);
}

void ListPlayback::playAt(int index) {
    if (CVMusicPlaylistManager* lists = lists_()) lists->playAtIndex(index);
}

void ListPlayback::setVolume(int percent) {
    // The volume and the mode are kept for the next start: one that is not is told.
    SettingSaveWatch watch;
    // Clamped here too, because the muted flag and the listeners' value test percent against 0: an
    // unclamped -5 would be stored as not muted.
    percent = std::clamp(percent, 0, 100);
    const int volume = volumeFromPercent(percent);
    // Without a player the volume is still stored and told.
    if (AudioPlayer* player = player_()) player->setVolume(volume);
    IniStore::setInfoInt(kSettingSection, kVolumeKey, volume);
    IniStore::setInfoInt(kSettingSection, kMutedKey, percent != 0 ? 0 : 1);
    tell([&](PlaybackListener& l) { l.onVolumeChanged(volume, percent == 0); });
}

void ListPlayback::stepVolume(int deltaPercent) {
    // Muted counts as 0, so a step up of 5 from a muted 50 percent gives 5, not 55. Sums outside
    // 0..100 are left for setVolume to clamp.
    const int now = storedMuted() ? 0 : percentFromVolume(storedVolume());
    setVolume(now + deltaPercent);
}

void ListPlayback::setMuted(bool muted) {
    SettingSaveWatch watch;
    // Unmuting goes back to the kept volume; one who muted before ever choosing one gets a fresh start's.
    const int volume = storedVolume();
    // Muting silences the player without writing kVolumeKey, which is why the earlier volume is
    // still there when unmuting.
    if (AudioPlayer* player = player_()) player->setVolume(muted ? 0 : volume);
    IniStore::setInfoInt(kSettingSection, kMutedKey, muted ? 1 : 0);
    tell([&](PlaybackListener& l) { l.onVolumeChanged(volume, muted); });
}

void ListPlayback::setMode(PlayMode mode) {
    SettingSaveWatch watch;
    // The list changes before the listeners are told, so one that calls mode() in its callback
    // asks a list that already has the new order.
    if (CVMusicPlaylistManager* lists = lists_()) lists->setPlayMode(toListOrder(mode));
    IniStore::setInfoString(PLAY_MODE, toStoredMode(mode));
    tell([&](PlaybackListener& l) { l.onPlayModeChanged(mode); });
}

// Reads the play list, not the stored PLAY_MODE, so without a list the answer is Cycle whatever
// was stored.
PlayMode ListPlayback::mode() {
    CVMusicPlaylistManager* lists = lists_();
    return lists != nullptr ? fromListOrder(lists->getPlayMode()) : PlayMode::Cycle;
}

bool ListPlayback::hasSongs() {
    CVMusicPlaylistManager* lists = lists_();
    return lists != nullptr && !lists->getMusicList().empty();
}

void routeHotKeysToPlayback() {
    // The commands are looked up at each key press, so commands registered after this call still
    // receive the keys.
    CVSettingsCache::setPlaybackKeys([](PlaybackKey key) {
        PlaybackCommands& commands = playbackCommands();
        switch (key) {
            case PlaybackKey::PlayOrPause:
                commands.playOrPause();
                break;
            case PlaybackKey::Previous:
                commands.previous();
                break;
            case PlaybackKey::Next:
                commands.next();
                break;
            case PlaybackKey::VolumeUp:
                commands.stepVolume(5);
                break;
            case PlaybackKey::VolumeDown:
                // From 3 percent this asks for -2, which setVolume clamps to 0 and stores as
                // muted.
                commands.stepVolume(-5);
                break;
        }
    });
}
