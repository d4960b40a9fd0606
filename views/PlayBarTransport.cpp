// The play bar's transport buttons and position slider.
#include "PlayBarTransport.h"

#include "CMyPlaySliderUI.h"
#include "CVMusic.h"
#include "CVSettingsCache.h"
#include "HotKeyText.h"
#include "IniStore.h"
#include "MainWindowControl.h"
#include "PlayBarContext.h"
#include "PlayBarSongInfo.h"
#include "PlaybackCommands.h"
#include "ToastPresenter.h"
#include "WinDebug.h"
#include "WinUtf.h"
#include "audio/AudioPlayer.h"

using namespace DuiLib;
using play_bar::kMisspeltPage;
using play_bar::kPlayerPage;
using play_bar::show;

// Turns clicks on the play bar into playback commands and lets the player's own events, not the
// clicks, decide what the buttons show. Event 1 registers the position slider as a listener on the
// player and offers pause; events 2 and 4 remove it and offer play. A previous or next click
// stores the song being left and a pending skip before it gives its command, and the next
// refreshPlayState with a current song uses that skip up. close() has to run while the slider and
// the player still exist, as the player may still be feeding the slider.
PlayBarTransport::PlayBarTransport(PlayBarContext& context, PlayBarSongInfo& songInfo)
    : m_context(context),
      m_songInfo(songInfo),
      m_playButton(context.find(L"PlayPanel_PlaySong")),
      m_pauseButton(context.find(L"PlayPanel_PauseSong")) {
    // GetInterface returns an untyped pointer, so the cast holds only while the name asked for
    // matches the type. A skin without the slider leaves m_progress null, which the methods below
    // test.
    if (CControlUI* slider = context.find(L"myslider11"))
        m_progress = static_cast<CMyPlaySliderUI*>(slider->GetInterface(L"MyPlaySlider"));
}

void PlayBarTransport::close() {
    AudioPlayer* player = m_context.player();
    // After a pause or stop the flag is already false, so the slider is not removed a second time.
    if (player != nullptr && m_progress != nullptr && m_positionListening)
        player->removePositionListener(m_progress);
    m_positionListening = false;
}

void PlayBarTransport::onAudioEvent(int event) {
    AudioPlayer* player = m_context.player();
    switch (event) {
        case 1:
            if (player != nullptr && m_progress != nullptr) {
                player->addPositionListener(m_progress);
                m_positionListening = true;
            }
            // Does nothing without a current song, while the thumb bar's buttons are switched in
            // either case.
            showPauseButton();
            mainWindowControl().updateThumbBarButtons(false);
            break;
        case 2:
        case 4:
            if (player != nullptr && m_progress != nullptr) {
                player->removePositionListener(m_progress);
                m_positionListening = false;
            }
            show(m_playButton, true);
            show(m_pauseButton, false);
            mainWindowControl().updateThumbBarButtons(true);
            // Only a stop sends the slider back to the start; a pause leaves it where playing will
            // resume.
            if (event == 4 && m_progress != nullptr) m_progress->onPositionChanged(0, 0);
            break;
        default:
            break;
    }
}

void PlayBarTransport::showPauseButton() {
    // Without a song the play button stays, as there is nothing to pause.
    if (m_context.currentMusic() == nullptr) return;
    show(m_playButton, false);
    show(m_pauseButton, true);
}

void PlayBarTransport::refreshPosition() {
    AudioPlayer* player = m_context.player();
    // Asks the player directly, so it also works while the slider is not registered as a listener,
    // as after a pause.
    if (m_progress != nullptr && player != nullptr)
        m_progress->onPositionChanged(player->getCurrentPosition(), player->getDuration());
}

void PlayBarTransport::refreshPlayState() {
    CVMusic* music = m_context.currentMusic();
    // With no current song the window title and the saved name keep their last values.
    if (music != nullptr) {
        ::SetWindowTextW(m_context.mainWindow(), plat::utf8ToWide(music->songName).c_str());
        IniStore::setInfoString("USER_WND", music->songName);
    }
    AudioPlayer* player = m_context.player();
    // Read from the player rather than from the last event; no player counts as not playing, so
    // the play button shows.
    const bool playing = player != nullptr && player->isPlaying();
    show(m_playButton, !playing);
    show(m_pauseButton, playing);
    // If previous was pressed on song 7 and song 6 is now current, the report goes from 7 to 6; an
    // empty id is sent as "0". Without a current song the skip stays pending for a later refresh.
    if (m_pendingSkip == PendingSkip::kPrevious && music != nullptr) {
        m_pendingSkip = PendingSkip::kNone;
        m_context.report(kMisspeltPage, "previousMusicBtn",
                         {{"fromSongId", m_songBeforeId.empty() ? "0" : m_songBeforeId},
                          {"fromSongName", m_songBeforeName},
                          {"toSongId", music->songId.empty() ? "0" : music->songId},
                          {"toSongName", music->songName}});
    } else if (m_pendingSkip == PendingSkip::kNext && music != nullptr) {
        // A next skip is cleared without a report here, so that it cannot be taken for a later
        // change.
        m_pendingSkip = PendingSkip::kNone;
    }
    m_songInfo.postRefresh();
}

void PlayBarTransport::setTooltips(int32_t eventId) {
    CControlUI* next = m_context.find(L"PlayPanel_NextSong");
    CControlUI* previous = m_context.find(L"PlayPanel_PreSong");
    // The three lambdas read the settings only when called, so an event for one key reads just
    // that key, with the value it has now.
    auto playPause = [] {
        HotKeyInfo key;
        CVSettingsCache::getPlayPauseHotKey(key);
        return hotKeyToText(key);
    };
    auto nextKey = [] {
        HotKeyInfo key;
        CVSettingsCache::getPlayNextHotKey(key);
        return hotKeyToText(key);
    };
    auto previousKey = [] {
        HotKeyInfo key;
        CVSettingsCache::getPlayPreHotKey(key);
        return hotKeyToText(key);
    };
    const bool transport = m_playButton != nullptr && m_pauseButton != nullptr;
    switch (eventId) {
        case CVSettingsCache::kAllHotKeys:
            // This case updates nothing unless all four buttons exist, while the single-key cases
            // need only their own.
            if (transport && next != nullptr && previous != nullptr) {
                m_playButton->SetToolTip((L"播放 " + playPause()).c_str());
                m_pauseButton->SetToolTip((L"暂停 " + playPause()).c_str());
                next->SetToolTip((L"下一首 " + nextKey()).c_str());
                previous->SetToolTip((L"上一首 " + previousKey()).c_str());
            }
            break;
        case CVSettingsCache::kPlayPauseHotKey:
            if (transport) {
                m_playButton->SetToolTip((L"播放 " + playPause()).c_str());
                m_pauseButton->SetToolTip((L"暂停 " + playPause()).c_str());
            }
            break;
        case CVSettingsCache::kPlayNextHotKey:
            if (next != nullptr) next->SetToolTip((L"下一首 " + nextKey()).c_str());
            break;
        case CVSettingsCache::kPlayPreHotKey:
            if (previous != nullptr) previous->SetToolTip((L"上一首 " + previousKey()).c_str());
            break;
        default:
            break;
    }
}

// ---- clicks ----

void PlayBarTransport::playClicked() {
    OutputDebugStringA("play or pause.\n");
    // An empty list gets a toast instead of a command, but the click is reported either way.
    if (m_context.musicListEmpty())
        toastPresenter().postToast(kNothingToPlay);
    else
        playbackCommands().play();
    m_context.report(kPlayerPage, "Page_Cvplayer_Button-control_playpause",
                     {{"source", "playbar"}, {"action", "play"}});
}

void PlayBarTransport::pauseClicked() {
    playbackCommands().pause();
    m_context.report(kPlayerPage, "Page_Cvplayer_Button-control_playpause",
                     {{"source", "playbar"}, {"action", "pause"}});
}

void PlayBarTransport::rememberSongBefore() {
    CVMusic* music = m_context.currentMusic();
    // Copied as strings, because the current song will be another one by the time the report is
    // made.
    m_songBeforeId = music != nullptr ? music->songId : std::string();
    m_songBeforeName = music != nullptr ? music->songName : std::string();
}

void PlayBarTransport::previousClicked() {
    if (m_context.musicListEmpty()) {
        toastPresenter().postToast(kNothingToPlay);
    } else {
        // The song left and the pending skip are stored before the command: should the change be
        // announced before previous() returns, refreshPlayState already finds both.
        rememberSongBefore();
        m_pendingSkip = PendingSkip::kPrevious;
        playbackCommands().previous();
    }
    m_context.report(kPlayerPage, "Page_Cvplayer_Button-control_prev", {{"source", "playbar"}});
}

void PlayBarTransport::nextClicked() {
    if (m_context.musicListEmpty()) {
        toastPresenter().postToast(kNothingToPlay);
    } else {
        rememberSongBefore();
        m_pendingSkip = PendingSkip::kNext;
        playbackCommands().next();
    }
    m_context.report(kPlayerPage, "Page_Cvplayer_Button-control_next", {{"source", "playbar"}});
}
