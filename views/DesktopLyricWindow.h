// The desktop lyric: a small borderless, topmost tool window over the desktop that shows the current
// lyric line (or two) of the playing song, the sung part in the highlight colour, with play controls
// while the pointer is over it. It can be dragged, locked in place, set to one or two lines and closed;
// its lock and place survive restarts. It loads its own copy of the lyric and follows the position ticks.
#pragma once

#include <memory>
#include <string>

#include "CVSettingsCache.h"
#include "DuiLib.h"
#include "audio/AbsAudioPlayerListener.h"
#include "audio/PlayerPositionListener.h"
#include "lyric/LyricParser.h"
#include "lyric/LyricSetCallback.h"

class LyricLabel;
class PlayBarLink;

// Paints a lyric into one label or two rows as the play position moves.
struct DesktopLyricLines {
    Lyric* lyric = nullptr;  // not owned
    LyricLabel* single = nullptr;
    LyricLabel* first = nullptr;
    LyricLabel* second = nullptr;
    bool twoLine = false;
    int lastIndex = -1;

    static DesktopLyricLines forTwoLines(LyricLabel* firstRow, LyricLabel* secondRow);
    static DesktopLyricLines forOneLine(LyricLabel* label);
    void setLyric(Lyric* newLyric);
    void update(int timeMs);
};

class DesktopLyricWindow : public DuiLib::WindowImplBase,
                           public PlayerPositionListener,
                           public LyricSetCallback,
                           public AbsListSettingListener,
                           public AbsAudioPlayerListener {
public:
    static constexpr UINT_PTR kHoverTimer = 2036;
    // The window's title, as desktops list it: the program's name.
    static constexpr const wchar_t* kTitle = L"鸣鹊音乐";
    static constexpr const wchar_t* kIdleText = L"鸣鹊音乐，随心而听";
    static constexpr const wchar_t* kNoTimedLyricText = L"暂无动态歌词";
    static constexpr const wchar_t* kNoLyricText = L"纯音乐，请欣赏";
    static constexpr const wchar_t* kNothingToPlay = L"没有可以播放的歌曲";

    // The one object with its window, made on the first call once the main window has a handle (null
    // before) and again on the first call after its window ended, however it ended.
    static DesktopLyricWindow* getInstance();
    // The object while its window lives, without making it.
    static DesktopLyricWindow* existing();
    // Creates the window of the object (no parent, "DesktopLyric", topmost tool window) unless it has
    // one; answers its handle.
    HWND ensureWindow();
    // Destroys the window, which deletes the object.
    static void close();

    void setOwner(PlayBarLink* owner) { m_owner = owner; }
    void show();
    void hide();
    bool isShown() const { return m_shown; }
    void loadLyric(const std::string& url, int lyricType);

    // LyricSetCallback: the lyric is applied in a step of its own on the main thread.
    void setLyric(std::unique_ptr<Lyric> newLyric) override;
    // PlayerPositionListener
    void onPositionChanged(int64_t position, int duration) override;
    // AbsListSettingListener
    void onCacheChanged(int32_t eventId, const CVSettingsRecord& record) override;
    // AbsAudioPlayerListener
    void onAudioEvent(int code) override;

    // WindowImplBase
    void InitWindow() override;
    void OnFinalMessage(HWND window) override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    DuiLib::CControlUI* CreateControl(const wchar_t* className) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    virtual LRESULT OnMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnMouseLeave(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

    // State, for the play bar and tests.
    bool isLocked() const { return m_locked; }
    bool isTwoLine() const { return m_twoLine; }
    const Lyric* lyric() const { return m_lyric.get(); }
    int lyricType() const { return m_lyricType; }
    const DesktopLyricLines& lines() const { return m_lines; }
    LyricLabel* label(const wchar_t* name) const;
    bool isListening() const { return m_listening; }

protected:
    const wchar_t* GetWindowClassName() const override { return L"DesktopLyricWindow"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\desktop_lyric_window.xml"; }

private:
    DesktopLyricWindow() = default;
    ~DesktopLyricWindow() override;

    void loadCurrentLyric();
    void applyLyric(std::unique_ptr<Lyric> newLyric);
    void showIdleText();
    void showNoLyricText();
    void showBoth(const wchar_t* text);
    void restartHoverTimer();
    void showHoverLook();
    void hideHoverLook();
    void syncPlayButtons(bool playing);
    void applyLock();
    void applyFont();
    void applyColours();
    void applyLineMode();
    void applyTooltips(bool withKeys, int which);
    void saveRect();
    void leavePlayer();
    void show(DuiLib::CControlUI* control, bool visible);

    PlayBarLink* m_owner = nullptr;
    std::unique_ptr<Lyric> m_lyric;
    int m_lyricType = 0;
    std::shared_ptr<LyricParser> m_lyricParser;
    bool m_shown = false;
    bool m_locked = false;
    bool m_initialized = false;
    bool m_twoLine = true;
    bool m_listening = false;
    RECT m_savedRect{};
    DesktopLyricLines m_lines;
    DesktopLyricLines m_staging;
    DuiLib::CControlUI* m_layout = nullptr;
    DuiLib::CControlUI* m_btnPanel = nullptr;
    DuiLib::CControlUI* m_btnOperator = nullptr;
    DuiLib::CControlUI* m_btnOperatorHold = nullptr;
    LyricLabel* m_row1 = nullptr;
    LyricLabel* m_row2 = nullptr;
    LyricLabel* m_single = nullptr;
    DuiLib::CControlUI* m_doubleMode = nullptr;
    DuiLib::CControlUI* m_singleMode = nullptr;
    DuiLib::CButtonUI* m_play = nullptr;
    DuiLib::CButtonUI* m_pause = nullptr;
    DuiLib::CButtonUI* m_next = nullptr;
    DuiLib::CButtonUI* m_previous = nullptr;
    DuiLib::CButtonUI* m_close = nullptr;
    DuiLib::CButtonUI* m_lock = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
