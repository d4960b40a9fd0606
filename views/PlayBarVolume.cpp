// The play bar's volume buttons and slider.
#include "PlayBarVolume.h"

#include "IniStore.h"
#include "PlayBarContext.h"
#include "PlaybackCommands.h"
#include "audio/AudioPlayer.h"

using namespace DuiLib;
using play_bar::show;

namespace {

// Keeps the slider's percentage, the player's volume on its 0 to 65535 scale and the saved
// settings in step. A slider move or a mute click only gives a command; the buttons follow when
// onVolumeChanged brings the result. start() shows the saved volume and passes it to the player,
// and a process-wide flag keeps later bars and prepared events from doing so again. start() also
// subscribes to the slider, so close() has to run while the slider exists.
const char kVolumeKey[] = "USER_VOLUME_VALUE";
const char kMutedKey[] = "USER_NOVOLUME";
const char kSettingSection[] = "Setting";
// 30 percent: 30 * 65535 / 100 is 19660.5, cut to 19660, which converts back to 30.
const int kDefaultVolume = 19660;

// The saved volume reaches the player once per process, before its first song can start.
bool g_firstPreparedSeen = false;

}  // namespace

PlayBarVolume::PlayBarVolume(PlayBarContext& context)
    : m_context(context),
      m_voice(context.find(L"PlayPanel_Voice")),
      m_noVoice(context.find(L"PlayPanel_NoVoice")),
      m_voicePanel(context.find(L"voice_panel")),
      m_noVoicePanel(context.find(L"novoice_panel")) {
    if (CControlUI* slider = context.find(L"voiceSlide"))
        m_slider = static_cast<CSliderUI*>(slider->GetInterface(L"Slider"));
}

void PlayBarVolume::start() {
    const bool muted = IniStore::getInfoInt(kSettingSection, kMutedKey, 0) != 0;
    if (m_slider != nullptr) {
        m_slider->SetCanSendMove(true);
        m_slider->OnNotify += MakeDelegate(this, &PlayBarVolume::onSliderNotify);
    }
    const int percent =
        muted ? 0 : volumeToPercent(IniStore::getInfoInt(kSettingSection, kVolumeKey, kDefaultVolume));
    setSlider(percent);
    // Also reached unmuted when the saved volume rounds to zero: 200 is about 0.3 percent, so it
    // shows as 0 and is saved as muted, and applySavedVolumeOnce below then sends 0, not 200.
    if (percent == 0) setVoiceState(false, 0);
    // Given to the engine now rather than at the first "prepared": that event reaches the main thread
    // after the engine has already started, with the first blocks at full volume in the device.
    applySavedVolumeOnce();
}

void PlayBarVolume::close() {
    if (m_slider != nullptr) m_slider->OnNotify -= MakeDelegate(this, &PlayBarVolume::onSliderNotify);
}

void PlayBarVolume::resetFirstPreparedForTests() { g_firstPreparedSeen = false; }

void PlayBarVolume::applySavedVolumeOnce() {
    AudioPlayer* player = m_context.player();
    // Without a player the flag stays unset, so a later prepared event can still deliver the
    // volume.
    if (g_firstPreparedSeen || player == nullptr) return;
    g_firstPreparedSeen = true;
    const int volume = IniStore::getInfoInt(kSettingSection, kMutedKey, 0) != 0
                           ? 0
                           : IniStore::getInfoInt(kSettingSection, kVolumeKey, kDefaultVolume);
    player->setVolume(volume);
}

int PlayBarVolume::percentToVolume(int percent) { return volumeFromPercent(percent); }

int PlayBarVolume::volumeToPercent(int volume) { return percentFromVolume(volume); }

void PlayBarVolume::setSlider(int percent) {
    if (m_slider == nullptr) return;
    m_slider->SetValue(percent);
    m_slider->SetToolTip((std::to_wstring(percent) + L"%").c_str());
}

void PlayBarVolume::showVoiceState(bool on, int volume) {
    show(m_voice, on);
    show(m_voicePanel, on);
    show(m_noVoice, !on);
    show(m_noVoicePanel, !on);
    // While off, the volume passed in is ignored and the slider stands at 0.
    setSlider(on ? volumeToPercent(volume) : 0);
}

void PlayBarVolume::setVoiceState(bool on, int volume) {
    showVoiceState(on, volume);
    // Only the mute flag is written; the saved volume stays, so the level survives a mute.
    IniStore::setInfoInt(kSettingSection, kMutedKey, on ? 0 : 1);
}

void PlayBarVolume::onVolumeChanged(int volume, bool muted) { showVoiceState(!muted, volume); }

bool PlayBarVolume::onSliderNotify(void* param) {
    auto* msg = static_cast<TNotifyUI*>(param);
    if (msg == nullptr || msg->sType != DUI_MSGTYPE_VALUECHANGED || m_slider == nullptr) return true;
    const int percent = m_slider->GetValue();
    const int volume = percentToVolume(percent);
    // Drops repeats of the same value. m_lastVolume starts at -1, which no percentage gives, so
    // the first change passes. The comparison uses the converted volume, but the command takes the
    // percentage.
    if (volume == m_lastVolume) return true;
    m_lastVolume = volume;
    playbackCommands().setVolume(percent);
    return true;
}

void PlayBarVolume::muteClicked() { playbackCommands().setMuted(true); }

void PlayBarVolume::unmuteClicked() { playbackCommands().setMuted(false); }
