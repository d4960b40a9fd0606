// The one way to command playback: the play bar, the player's own windows (mini, full-screen, desktop
// lyric, play queue), the search drop-down, the main window, the pages' bridge and the hot keys all call
// the registered PlaybackCommands, and nothing else drives the play list manager or the player for them. The
// process-wide implementation works on the play list manager and the audio player; tests register their own.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CVMusicPlaylistManagerBase.h"

class AudioPlayer;
class CVMusicOperationHandler;
class CVMusicPlaylistManager;

// How the list moves on when a song ends. Spelled differently where it is stored or received; convert
// at those edges only.
enum class PlayMode { Cycle, Single, Random };

// The play list's order number: 0 wraps, 1 repeats one, 3 is random. Any other number (2 stops at the
// end; only other queues use it) reads as Cycle.
int toListOrder(PlayMode mode);
PlayMode fromListOrder(int order);
// The PLAY_MODE setting: "1" single, "2" cycle, "3" random; anything else is no mode.
std::string toStoredMode(PlayMode mode);
std::optional<PlayMode> fromStoredMode(const std::string& text);
// A page's names, exactly: "Random" and "RepeatAll"; anything else is no mode.
std::optional<PlayMode> fromPageMode(const std::string& name);

// The player's volume (0..65535) and the percent the volume controls show, both ways.
int volumeFromPercent(int percent);
int percentFromVolume(int volume);

// What the controls that show the mode and the volume hear after a command changed them, whoever gave it.
class PlaybackListener {
public:
    virtual ~PlaybackListener() = default;
    virtual void onPlayModeChanged(PlayMode mode) { (void)mode; }
    // volume: the player's volume kept for unmuting (0..65535); muted: the player is silent.
    virtual void onVolumeChanged(int volume, bool muted) {
        (void)volume;
        (void)muted;
    }
};

class PlaybackCommands {
public:
    virtual ~PlaybackCommands() = default;

    virtual void play() = 0;
    virtual void pause() = 0;
    // Pauses while the player plays, else plays.
    virtual void playOrPause() = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual void seek(int64_t positionMs) = 0;
    // Songs by id replace the named list (null: the current one) and play from startIndex, as the play
    // list reads it, once the library has them. The handler (may be null) hears how it went; the options
    // (may be null) go to the play list as they stand. False when no play list took the request: the
    // handler is then still the caller's to free.
    virtual bool playSongs(const std::vector<std::string>& songIds, int startIndex, const wchar_t* listName,
                           CVMusicOperationHandler* handler,
                           const CVMusicPlaylistManagerBase::Options* options) = 0;
    // Imported songs by their local ids replace the current list and play from startIndex; ids the
    // library does not hold are skipped.
    virtual void playLocalSongs(const std::vector<std::string>& localIds, int startIndex) = 0;
    // The current list's song at index plays.
    virtual void playAt(int index) = 0;
    // Percent 0..100 (clamped); 0 mutes.
    virtual void setVolume(int percent) = 0;
    // The volume controls' percent moved by delta (the volume keys' step).
    virtual void stepVolume(int deltaPercent) = 0;
    virtual void setMuted(bool muted) = 0;
    virtual void setMode(PlayMode mode) = 0;
    virtual PlayMode mode() = 0;
    // The current list holds songs: the controls tell the user when there is nothing to play.
    virtual bool hasSongs() = 0;
};

// The registered commands, or the process-wide implementation.
PlaybackCommands& playbackCommands();
// Registers commands (null restores the process-wide implementation). The caller keeps ownership.
void setPlaybackCommands(PlaybackCommands* commands);

// Listeners of mode and volume changes (main thread; a listener removes itself before it goes).
void addPlaybackListener(PlaybackListener* listener);
void removePlaybackListener(PlaybackListener* listener);

// The implementation over a play list manager and an audio player, each looked up at every command (by
// default the process-wide ones; null: the command does nothing). Stores the mode in PLAY_MODE and the
// volume in the settings at once, and tells the listeners. By default, songs by id go to whatever manager
// the hub made, through the library's interface: the same object as the play list manager in the program,
// and the one a test's stand-in factory made otherwise.
class ListPlayback : public PlaybackCommands {
public:
    ListPlayback();
    ListPlayback(std::function<CVMusicPlaylistManager*()> lists, std::function<AudioPlayer*()> player);

    void play() override;
    void pause() override;
    void playOrPause() override;
    void next() override;
    void previous() override;
    void seek(int64_t positionMs) override;
    bool playSongs(const std::vector<std::string>& songIds, int startIndex, const wchar_t* listName,
                   CVMusicOperationHandler* handler,
                   const CVMusicPlaylistManagerBase::Options* options) override;
    void playLocalSongs(const std::vector<std::string>& localIds, int startIndex) override;
    void playAt(int index) override;
    void setVolume(int percent) override;
    void stepVolume(int deltaPercent) override;
    void setMuted(bool muted) override;
    void setMode(PlayMode mode) override;
    PlayMode mode() override;
    bool hasSongs() override;

private:
    std::function<CVMusicPlaylistManager*()> lists_;
    std::function<AudioPlayer*()> player_;
    std::function<CVMusicPlaylistManagerBase*()> songLists_;
};

// Sends the playback hot keys (play/pause, previous, next, volume up and down, global and media keys)
// to the registered commands.
void routeHotKeysToPlayback();
