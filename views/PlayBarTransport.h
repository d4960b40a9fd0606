// The play bar's part for playing and where the song is: the play, pause, previous and next buttons
// (with the hot keys in their tooltips), the position slider that follows the player while it plays,
// and the main window's title naming the song. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "DuiLib.h"

class CMyPlaySliderUI;
class PlayBarContext;
class PlayBarSongInfo;

class PlayBarTransport {
public:
    static constexpr const wchar_t* kNothingToPlay = L"没有可以播放的歌曲";

    PlayBarTransport(PlayBarContext& context, PlayBarSongInfo& songInfo);
    // The slider stops following the player.
    void close();

    // A player event, on the main thread: 1 playing, 2 paused, 4 stopped.
    void onAudioEvent(int event);
    // The play or pause button for the player's state, the window's title for the current song, and the
    // song's information refreshed.
    void refreshPlayState();
    // The slider at the player's place in the current song.
    void refreshPosition();
    // The tooltips that name a hot key, after that key changed (a settings event id).
    void setTooltips(int32_t eventId);

    void playClicked();
    void pauseClicked();
    void previousClicked();
    void nextClicked();

    CMyPlaySliderUI* positionSlider() const { return m_progress; }

private:
    void showPauseButton();
    // Keeps the current song as the one a song-change report names as left.
    void rememberSongBefore();

    PlayBarContext& m_context;
    PlayBarSongInfo& m_songInfo;
    DuiLib::CControlUI* m_playButton = nullptr;
    DuiLib::CControlUI* m_pauseButton = nullptr;
    CMyPlaySliderUI* m_progress = nullptr;
    bool m_positionListening = false;

    // The play news names only the song now playing, while the report of a previous press names the
    // song left as well: so the view keeps which skip it asked for, and the song it left, until the
    // news of the change arrives. A later skip replaces an earlier one whose news never came.
    enum class PendingSkip { kNone, kPrevious, kNext };
    PendingSkip m_pendingSkip = PendingSkip::kNone;
    std::string m_songBeforeId;
    std::string m_songBeforeName;
};
