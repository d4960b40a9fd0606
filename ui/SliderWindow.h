// The small time tip over the play slider's thumb: shows "elapsed / total" and hands the mouse on to the
// slider, so dragging the tip drags the thumb. It deletes itself when its window ends.
#pragma once

#include <functional>
#include <string>

#include "DuiLib.h"

class CMyPlaySliderUI;

class SliderWindow : public DuiLib::WindowImplBase {
public:
    // Whether the tip must stay above the full-play or play-list window (then HWND_TOP).
    static void setRaisedQuery(std::function<bool()> query);

    void setSlider(CMyPlaySliderUI* slider) { m_slider = slider; }
    CMyPlaySliderUI* slider() const { return m_slider; }
    void placeAt(int left, int top, int right, int bottom);
    void setTimeText(const std::wstring& text);
    std::wstring timeText() const;
    const RECT& placedRect() const { return m_placed; }
    bool isPressed() const { return m_pressed; }

    void InitWindow() override;
    void OnFinalMessage(HWND window) override;
    void Notify(DuiLib::TNotifyUI&) override {}
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    // The main window's hit test, with only buttons, options and text as client areas in the caption.
    LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

protected:
    const wchar_t* GetWindowClassName() const override { return L"SliderWindow"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\slider_time_block.xml"; }

private:
    void forward(int type, WPARAM wParam, LPARAM lParam);

    DuiLib::CControlUI* m_block = nullptr;
    CMyPlaySliderUI* m_slider = nullptr;
    bool m_pressed = false;
    POINT m_point{};
    RECT m_placed{};
};
