// An animated image (any gdk-pixbuf animation, GIF above all) played on the control's timer.
#pragma once

#include <vector>

#include "control/CControlUI.h"

namespace DuiLib {

// Plays an animated image as the control's background. The frames are decoded up front into
// m_frames, and m_nFrame picks the one to paint. DoInit loads the image and, with autoplay on,
// starts it; PlayGif, PauseGif and StopGif then steer the timer, Stop also going back to the first
// frame. Images with fewer than two frames are painted but do not count as playing.
class CGifAnimUI : public CControlUI {
public:
    CGifAnimUI();
    ~CGifAnimUI() override;
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    void DoInit() override;
    void SetVisible(bool visible = true) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void SetBkImage(LPCTSTR image);
    void SetAutoPlay(bool autoPlay = true);
    bool IsAutoPlay() const;
    void SetAutoSize(bool autoSize = true);
    void PlayGif();
    void PauseGif();
    void StopGif();
    bool IsPlaying() const { return m_bPlaying; }
    int GetFrameCount() const { return static_cast<int>(m_frames.size()); }
    int GetCurrentFrame() const { return m_nFrame; }
    void DoEvent(TEventUI& event) override;
    void PaintBkImage(HDC dc) override;

private:
    struct Frame {
        TImageInfo image;
        int delayMs;
    };
    void Load();
    void ScheduleNext();
    CDuiString m_sImage;
    std::vector<std::unique_ptr<Frame>> m_frames;
    bool m_bLoaded = false;
    bool m_bInitialized = false;
    bool m_bAutoPlay = true;
    bool m_bAutoSize = false;
    bool m_bPlaying = false;
    int m_nFrame = 0;
};

}  // namespace DuiLib
