// Fixture of the settings page suites: the network fixture (data folder, test gateway), a settings file
// written before the settings cache loads it, a recording main window (toasts, keys, hot-key actions), a
// recording pop list, and the real page, headless, as a child of that window.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "AppFolders.h"
#include "CVSettingsCache.h"
#include "CVThreadPool.h"
#include "CommonPopList.h"
#include "DuiLib.h"
#include "FakeCorvoHome.h"
#include "FakeMainWindow.h"
#include "FakeProgramPaths.h"
#include "FakeToasts.h"
#include "IniStore.h"
#include "LoginPages.h"
#include "NetworkFixture.h"
#include "SettingHelper.h"
#include "SettingWindow.h"
#include "TestPaths.h"
#include "WinColorDialog.h"
#include "WinDialogs.h"
#include "WinHotKeys.h"
#include "WinShellExecute.h"
#include "WindowMessages.h"
#include "testing/DuiTesting.h"

namespace setting_test {

using namespace std::chrono_literals;

// The main window as the page and the hot keys reach it, with the keys it received.
class TestHome : public fakes::FakeCorvoHome,
                 public fakes::FakeMainWindow,
                 public fakes::FakeToasts,
                 public fakes::FakeProgramPaths {
public:
    TestHome()
        : fakes::FakeProgramPaths(std::filesystem::read_symlink("/proc/self/exe").wstring(),
                                  "/opt/corvo/bin/res/") {}
    std::vector<WPARAM> keys;  // WM_KEYDOWN received (main thread)
};

inline TestHome* currentHome = nullptr;

inline LRESULT mainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN && currentHome) currentHome->keys.push_back(wParam);
    if (message == WM_HOTKEY) CVSettingsCache::onGlobalHotKey(static_cast<int>(wParam));
    return DefWindowProcW(window, message, wParam, lParam);
}

// The pop list as the page drives it; a test picks a row by posting it as the list would.
class RecordingPopList : public CommonPopList {
public:
    void create(HWND owner, ChoiceHandler onChoice) override {
        calls.push_back("create");
        this->owner = owner;
        this->onChoice = std::move(onChoice);
    }
    void setItemsFromMap(const std::vector<std::pair<std::string, std::string>>& items,
                         const std::wstring& selected) override {
        rows.clear();
        for (const auto& item : items) rows.push_back(item.first + item.second);
        this->selected = plat::wideToUtf8(selected);
    }
    void popupAt(POINT point, HWND, int width) override { popupAtMost(point, nullptr, width, 0); }
    void popupAtMost(POINT point, HWND, int width, int maxHeight) override {
        calls.push_back("popup:" + std::to_string(width) + "x" + std::to_string(maxHeight));
        at = point;
        visible = true;
    }
    bool isVisible() override { return visible; }
    void show() override { visible = true; }
    void hide() override { visible = false; }
    // What the shell's list does when the user picks a row: the owner's handler runs later, on the main
    // thread.
    void choose(const std::wstring& row) {
        visible = false;
        runOnThread(mainThreadId(), [handler = onChoice, row] { handler(row); });
    }

    std::vector<std::string> calls;
    std::vector<std::string> rows;
    std::string selected;
    HWND owner = nullptr;
    ChoiceHandler onChoice;
    POINT at{};
    bool visible = false;
};

class SettingPageTest : public network_test::NetworkTest {
public:
    void SetUp() override {
        NetworkTest::SetUp();
        DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
        dui::testing::reset();
        plat::folders::setOverride(CSIDL_MYMUSIC, plat::utf8ToWide((temp.path() / "music").string()));
        plat::hotkeys::reset();
        plat::keyboard::reset();
        plat::dialogs::reset();
        plat::dialogs::color::reset();
        plat::shell::resetForTests();
        plat::shell::setLaunchDisabled(true);
        loginpages::setHostsForTests("https://legal.test", "https://account.test");
        CVSettingsCache::resetForTests();
        WNDCLASSEXW wc{};
        wc.lpfnWndProc = mainProc;
        wc.lpszClassName = L"SettingTestMain";
        RegisterClassExW(&wc);
        home.window = CreateWindowExW(0, L"SettingTestMain", L"main", WS_POPUP, 0, 0, 820, 640, nullptr,
                                      nullptr, nullptr, nullptr);
        currentHome = &home;
        setCorvoHome(&home);
        setMainWindowControl(&home);
        setToastPresenter(&home);
        setProgramPaths(&home);
        setCommonPopListFactory([this] {
            auto list = std::make_shared<RecordingPopList>();
            popList = list;
            return list;
        });
    }
    void TearDown() override {
        page.reset();
        drainMainThread();
        setCommonPopListFactory({});
        SettingHelper::setFileRemoverForTests({});
        CVSettingsCache::applyGlobalHotKeys(false);
        CVSettingsCache::setMediaKeys(false);
        CVSettingsCache::resetForTests();
        setProgramPaths(nullptr);
        setToastPresenter(nullptr);
        setMainWindowControl(nullptr);
        setCorvoHome(nullptr);
        currentHome = nullptr;
        DestroyWindow(home.window);
        plat::hotkeys::reset();
        plat::keyboard::reset();
        plat::dialogs::reset();
        plat::dialogs::color::reset();
        plat::shell::resetForTests();
        loginpages::resetHostsForTests();
        NetworkTest::TearDown();
    }

    // Loads the settings file as the program does at start (global keys registered when switched on).
    void loadSettings() {
        CVSettingsCache::load();
        if (CVSettingsCache::getShortcutStatus() == 1) CVSettingsCache::applyGlobalHotKeys(true);
    }

    void open() {
        page = std::make_unique<SettingViewController>();
        page->create(home.window, 0, 0, 800, 600);
        ASSERT_NE(page->window(), nullptr);
        hwnd = page->window()->GetHWND();
        settle();
    }
    void settle() {
        plat::messages::pumpPending();
        if (::IsWindow(hwnd)) image = dui::testing::render(hwnd);
        plat::messages::pumpPending();
    }
    SettingHelper& helper() { return *page->window()->helper(); }
    DuiLib::CControlUI* find(const wchar_t* name) { return dui::testing::findControl(hwnd, name); }
    template <class T>
    T* as(const wchar_t* name) {
        return static_cast<T*>(find(name));
    }
    std::wstring textOf(const wchar_t* name) {
        DuiLib::CControlUI* c = find(name);
        return c ? std::wstring(c->GetText().GetData()) : L"<missing>";
    }
    bool selected(const wchar_t* name) {
        auto* option = as<DuiLib::COptionUI>(name);
        return option != nullptr && option->IsSelected();
    }
    std::wstring tipOf(const wchar_t* name) {
        auto* edit = as<DuiLib::CEditUI>(name);
        return edit ? std::wstring(edit->GetTipValue().GetData()) : L"<missing>";
    }
    void click(const wchar_t* name) {
        settle();
        DuiLib::CControlUI* c = find(name);
        ASSERT_NE(c, nullptr) << plat::wideToUtf8(name);
        dui::testing::click(hwnd, dui::testing::centerOf(c));
        settle();
    }
    // A key pressed in a hot-key field, with the modifiers held.
    void pressIn(const wchar_t* field, UINT key, std::initializer_list<int> modifiers = {}) {
        // A click elsewhere first, so that two entries in one field are two single clicks, not a double one.
        dui::testing::click(hwnd, POINT{5, 590});
        click(field);
        for (int m : modifiers) plat::keyboard::setHeld(m, true);
        dui::testing::keyDown(hwnd, key);
        settle();
        for (int m : modifiers) plat::keyboard::setHeld(m, false);
        dui::testing::keyUp(hwnd, key);
        settle();
    }

    TestHome home;
    std::unique_ptr<SettingViewController> page;
    HWND hwnd = nullptr;
    std::shared_ptr<RecordingPopList> popList;
    dui::testing::Image image;
};

}  // namespace setting_test
