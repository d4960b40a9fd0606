// The logic of the settings page: binds the page's controls by name, fills them from the settings cache
// and stores every change at once (there is no OK or Cancel). Play quality, download naming and folder,
// the global hot-key switch and the hot keys, the close button's behaviour, start with the session, the
// desktop lyric's look with a live preview, clearing the cache and the "about" links. Main thread only,
// except the clear-cache task, which runs on the page's own worker and touches only files.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "DuiLib.h"
#include "HeldWindow.h"
#include "Lifeline.h"
#include "WinGdi.h"

class CommonPopList;
class FeedbackWindow;

class SettingHelper {
public:
    // What the cache clearing removes a file with; a test may make one removal fail.
    using FileRemover = std::function<bool(const std::string& path, std::string& error)>;

    struct Preset {
        const wchar_t* name;
        uint32_t played;
        uint32_t unplayed;
    };
    static const std::array<Preset, 7> kPresets;  // index 0: the custom colours
    static const std::array<const wchar_t*, 6> kFonts;
    static const std::array<const char*, 8> kLocalHotKeys;
    static const std::array<const char*, 8> kGlobalHotKeys;
    static const std::array<const char*, 8> kConflictLabels;  // of the global keys, in their order

    SettingHelper(HWND owner, DuiLib::CPaintManagerUI& manager);
    ~SettingHelper();

    void load();
    // A click or an item selection on the named control.
    void onNotify(const std::wstring& name);
    // A row chosen in the pop list (it comes through the lifeline, so never after this object).
    void onComboChoice(const std::wstring& text);
    void onMouseMove(POINT cursor);

    // Hot keys.
    bool checkHotKey(const std::string& name, bool shift, bool ctrl, bool alt, int key);
    void enableGlobalHotKeyFields(bool on);
    void markHotKeyConflict(bool clearAll, bool conflict, const std::string& name);
    void markFailedHotKeys(bool on);

    void updateLyricPreview();
    void clear_file();

    // The pop list the lyric combos share (made on first use), and the feedback window while it lives.
    std::shared_ptr<CommonPopList> popList() const { return popList_; }
    FeedbackWindow* feedbackWindow() const { return feedback_.get(); }

    static void setFileRemoverForTests(FileRemover remover);

private:
    DuiLib::CControlUI* control(const wchar_t* name) { return manager_.FindControl(name); }
    void selectOption(const wchar_t* name);
    void showPreset(int index, bool storeDefaults);
    void chooseCustomColour(bool played);
    void popCombo(const wchar_t* comboName, const std::vector<std::wstring>& rows,
                  const std::wstring& current, int maxHeight);
    void onGlobalSwitch();
    void onRecoverDefaults();
    // The chosen folder is stored only when a file can be made in it; the page says why it was not, or
    // that a folder with no room left will not take downloads.
    void changeLocation();
    // Under the download folder, in red: text; hidden when text is empty.
    void showLocationTip(const std::wstring& text);
    void openFeedback();
    void fillHotKeyFields();

    HWND owner_;
    DuiLib::CPaintManagerUI& manager_;
    int alignIndex_ = -1;
    int presetIndex_ = -1;
    std::wstring fontSize_;
    std::wstring fontName_;
    std::shared_ptr<CommonPopList> popList_;
    HeldWindow<FeedbackWindow> feedback_;
    // The colour each custom-colour button chose last in this run (black at first) and its 16 custom
    // colours.
    COLORREF lastPlayed_ = 0;
    COLORREF lastUnplayed_ = 0;
    std::array<COLORREF, 16> customPlayed_{};
    std::array<COLORREF, 16> customUnplayed_{};
    // Ends with this object, which the page's window drops at its final message.
    Lifeline lifeline_;
};
