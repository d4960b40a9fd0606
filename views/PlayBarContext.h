// What every part of the play bar shares: the main window, the bar's container and its controls, the
// player and the play lists, the usage reports, and the lifeline that work posted to the main thread
// checks. Main thread only, except post().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "DuiLib.h"

class AudioPlayer;
class CVMusic;
class CVMusicPlaylistManager;

class PlayBarContext {
public:
    // player: null takes the process-wide player; manager: null takes the hub's, asked at each use.
    PlayBarContext(HWND mainWindow, DuiLib::CControlUI* playPanel, AudioPlayer* player,
                   CVMusicPlaylistManager* manager);

    HWND mainWindow() const { return m_mainWindow; }
    AudioPlayer* player() const { return m_player; }
    // The control of that name inside the bar's container, or null.
    DuiLib::CControlUI* find(const wchar_t* name) const;
    CVMusicPlaylistManager* lists() const;
    CVMusic* currentMusic() const;
    bool musicListEmpty() const;

    // A usage report of a click.
    void report(const std::string& page, const std::string& control,
                std::map<std::string, std::string> props) const;
    // The top middle of a control, on the screen: where a pop-up above it is anchored.
    POINT anchorOf(DuiLib::CControlUI* control) const;
    bool cursorOutside(DuiLib::CControlUI* control) const;

    // Runs `work` on the main thread soon, unless the bar is gone by then. Any thread.
    void post(std::function<void()> work) const;
    // The bar is going: work posted before does nothing from now on.
    void endLifeline() { m_lifeline.reset(); }

private:
    HWND m_mainWindow = nullptr;
    DuiLib::CControlUI* m_playPanel = nullptr;
    AudioPlayer* m_player = nullptr;
    CVMusicPlaylistManager* m_manager = nullptr;
    std::shared_ptr<int> m_lifeline = std::make_shared<int>(0);
};

// Small steps the parts share.
namespace play_bar {

// The pages the bar's usage reports name.
inline constexpr char kPlayBarPage[] = "playbar";
inline constexpr char kPlayerPage[] = "Page_Cvplayer";
inline constexpr char kMisspeltPage[] = "palyBar";  // the page name the roam and song-change reports carry

void show(DuiLib::CControlUI* control, bool visible);
bool named(const DuiLib::TNotifyUI& msg, const wchar_t* name);
DuiLib::CButtonUI* asButton(DuiLib::CControlUI* control);
// Sets a button's normal, hot and pushed images; nothing for a control that is no button.
void setImages(DuiLib::CControlUI* control, const std::wstring& normal, const std::wstring& hot,
               const std::wstring& pushed);
// A cell from left to right of a 24-pixel-high strip of the bar's pictures.
std::wstring cell(const wchar_t* file, int left, int right);

}  // namespace play_bar
