// The play bar's volume: the volume and mute buttons and the slider, which give the player's volume
// commands and show the volume those commands set, whoever gave them; and the saved volume handed to
// the player once per process, before its first song. Main thread only.
#pragma once

#include "DuiLib.h"

class PlayBarContext;

class PlayBarVolume {
public:
    explicit PlayBarVolume(PlayBarContext& context);
    // Shows the saved volume and hands it to the player once per process.
    void start();
    void close();

    void onVolumeChanged(int volume, bool muted);
    // The player is prepared: the saved volume reaches it now if no bar gave it yet.
    void onPrepared() { applySavedVolumeOnce(); }
    void muteClicked();
    void unmuteClicked();
    int lastVolume() const { return m_lastVolume; }

    // v = p * 65535 / 100, and back to the nearest percentage.
    static int percentToVolume(int percent);
    static int volumeToPercent(int volume);
    // Tests: the saved volume reaches the player again from the next bar made.
    static void resetFirstPreparedForTests();

private:
    // Once per process: the saved volume (0 while muted) to the player, by the first bar made or, failing
    // that, at the first prepared event.
    void applySavedVolumeOnce();
    bool onSliderNotify(void* param);
    void setSlider(int percent);
    // Shows the volume buttons and the slider for the volume; the settings are not touched.
    void showVoiceState(bool on, int volume);
    // As showVoiceState, and the mute saved.
    void setVoiceState(bool on, int volume);

    PlayBarContext& m_context;
    DuiLib::CControlUI* m_voice = nullptr;
    DuiLib::CControlUI* m_noVoice = nullptr;
    DuiLib::CControlUI* m_voicePanel = nullptr;
    DuiLib::CControlUI* m_noVoicePanel = nullptr;
    DuiLib::CSliderUI* m_slider = nullptr;
    int m_lastVolume = -1;
};
