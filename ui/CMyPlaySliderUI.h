// The play bar's position slider: follows the player's position reports unless the user holds the
// thumb, seeks when it is let go, and shows a small time tip (SliderWindow) over its thumb while the
// pointer is over it or the thumb is held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "DuiLib.h"
#include "HeldWindow.h"
#include "audio/PlayerPositionListener.h"

class AudioPlayer;
class SliderWindow;

// "m:ss": minutes unpadded (and past 59), seconds two digits.
std::wstring formatPlayTime(int seconds);

class CMyPlaySliderUI : public DuiLib::CSliderUI, public PlayerPositionListener {
public:
    // What a release acts on: the current song's seek and the process's player. Tests set their own.
    struct Playback {
        std::function<void(int64_t)> seek;
        std::function<AudioPlayer*()> player;
    };
    static void setPlayback(Playback playback);
    static void resetPlayback();

    CMyPlaySliderUI();
    ~CMyPlaySliderUI() override;
    DuiLib::LPCTSTR GetClass() const override { return L"MyPlaySlider"; }
    DuiLib::LPVOID GetInterface(DuiLib::LPCTSTR name) override;
    void SetAttribute(DuiLib::LPCTSTR name, DuiLib::LPCTSTR value) override;
    void DoEvent(DuiLib::TEventUI& event) override;

    // PlayerPositionListener; the second value is ignored past the duration.
    void onPositionChanged(int64_t position, int duration) override;

    // The tip is reached only while its window exists (it deletes itself with its window).
    void setTipWindow(SliderWindow* tip);
    SliderWindow* tipWindow() const;
    HWND tipWindowHandle() const;
    void setThumbText(const std::wstring& text) { m_thumbText = text; }
    const std::wstring& thumbText() const { return m_thumbText; }
    const std::wstring& totalText() const { return m_totalText; }
    bool isDragging() const { return m_dragging; }
    void setPosition(int value);
    void setDuration(int durationMs);
    void refreshPosition();
    void updateThumbTip();
    // Shows the tip (only while the main window is on screen) or hides it.
    void showThumbTip(bool show);
    RECT thumbTipRect() const;
    std::wstring formatThumbText(int value = -1) const;

private:
    // Between the tip's bottom edge and the slider's top edge.
    static constexpr int kTipGap = 4;
    void releaseAt(POINT point);
    bool cursorOver() const;

    HeldWindow<SliderWindow> m_tip;
    std::wstring m_thumbText = L"0:00 / 0:00";
    std::wstring m_totalText = L"0:00";
    bool m_dragging = false;
    int m_lastPosition = 0;
    int m_lastDuration = 0;
};
