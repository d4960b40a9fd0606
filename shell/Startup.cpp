#include "Startup.h"

#include <glib-unix.h>
#include <openssl/crypto.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "AppFolders.h"
#include "CVApp.h"
#include "CVConstants.h"
#include "CVDataBase.h"
#include "CVDownloadCell.h"
#include "CVMusicDownloader.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVSettingsCache.h"
#include "CVThreadPool.h"
#include "ConfirmFrame.h"
#include "CookieHook.h"
#include "CorvoHome.h"
#include "CrashReporter.h"
#include "DayChangeWatcher.h"
#include "DuiLib.h"
#include "FileLogger.h"
#include "FileUtils.h"
#include "IniStore.h"
#include "InstanceChannel.h"
#include "LegacyImport.h"
#include "LibraryNetworkHooks.h"
#include "LoginAccount.h"
#include "PlayerViewsInstall.h"
#include "PurchaseWindows.h"
#include "SearchAccountWindows.h"
#include "ShellCommonPopList.h"
#include "ShellConfirmDialog.h"
#include "ShellScale.h"
#include "ShellServices.h"
#include "StartupReport.h"
#include "SystemFacts.h"
#include "TextUtils.h"
#include "UrlManager.h"
#include "UserInfoWindow.h"
#include "UserWindows.h"
#include "WinCoreAudio.h"
#include "WinDebug.h"
#include "WinError.h"
#include "WinFolders.h"
#include "WinModule.h"
#include "WinProcesses.h"
#include "WinRegistry.h"
#include "WinSparkle.h"
#include "WinThreads.h"
#include "WinWindows.h"
#include "audio/AudioPlayer.h"
#include "browser/CookieUpdate.h"
#include "core/Startup.h"
#include "effect/EffectManager.h"
#include "gtk/StatusNotifierTray.h"
#include "import/CVImport.h"
#include "playlist/CVMusicPlaylistManager.h"

namespace {

const wchar_t kMutexName[] = L"6F1D2C84-93AB-4E57-B0C2-5A7E19D3F6B8";
const wchar_t kMainTitle[] = L"鸣鹊音乐";
constexpr DWORD kMainStyle = 0x10CF0000;
constexpr DWORD kMainExStyle = 0x100;

std::atomic<bool> g_quitAsked{false};

// SIGINT, SIGTERM and SIGHUP quit as the tray's exit does; a second one while quitting ends at once.
gboolean onQuitSignal(gpointer) {
    if (g_quitAsked.exchange(true)) {
        std::fputs("CorvoPC: quitting at once\n", stdout);
        std::fflush(stdout);
        ::_exit(1);
    }
    std::fputs("CorvoPC: quitting\n", stdout);
    std::fflush(stdout);
    if (CorvoHome* home = CorvoHome::existing(); home != nullptr && ::IsWindow(home->GetHWND()))
        home->quit();
    else
        PostQuitMessage(0);
    return G_SOURCE_CONTINUE;
}

std::wstring underData(const std::wstring& data, const std::wstring& rest) {
    return data + plat::kPathSeparator + rest;
}

// Steps 11.1 to 11.4: the running copy's window brought to the front, retried for a while in case the
// other copy is still starting.
bool restoreRunningCopy(const std::wstring& runtimeFolder) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        logW(L"find CorvoHome");
        if (InstanceChannel::askRestore(runtimeFolder, std::chrono::seconds(2))) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

}  // namespace

int runCorvo(int argc, char** argv) {
    // Transfers on the gateway library's and the browser runtime's worker threads may still be running
    // when the program ends; OpenSSL must not be torn down under them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    const guint signalSources[] = {g_unix_signal_add(SIGINT, &onQuitSignal, nullptr),
                                   g_unix_signal_add(SIGTERM, &onQuitSignal, nullptr),
                                   g_unix_signal_add(SIGHUP, &onQuitSignal, nullptr)};

    // 1, 2: the main thread's work window, then the toolkit and its resource folder.
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    OutputDebugStringW(L"process start");
    DuiLib::CPaintManagerUI::SetInstance(nullptr);
    const std::wstring programFolder = DuiLib::CPaintManagerUI::GetInstancePath().GetData();
    DuiLib::CPaintManagerUI::SetResourcePath((programFolder + L"res").c_str());
    dui::detail::startUp();
    // The font map reads the font configuration on a thread of its own (the slowest part of building
    // the main window's skin); asked for now, that reading overlaps the steps up to the main window.
    pango_cairo_font_map_get_default();
    // 3.
    if (CoInitialize(nullptr) < 0) return 0;
    // 4: the shadow class, the registry file and the settings.
    DuiLib::CWndShadow::Initialize(nullptr);
    const std::wstring dataFolder = getAppDataFolder();
    if (dataFolder.empty()) {
        std::fprintf(stderr, "CorvoPC: no data folder (set HOME or XDG_DATA_HOME)\n");
        return 1;
    }
    // 5: the data folders; the data folder will hold the account's tokens, so it is the user's alone.
    for (const std::wstring& folder : {dataFolder, getCacheFolder(), getImageFolder(), getAudioFolder(),
                                       getAudioCoverFolder(), getTempAudioFolder()})
        ensureDirectory(folder);
    ::chmod(wstringToUtf8(dataFolder).c_str(), 0700);
    const std::wstring registryPath = underData(dataFolder, L"registry.dat");
    const bool registryRead = plat::reg::useFile(registryPath);
    CVSettingsCache::load();
    // 6, 7: the crash reporter, the log.
    installCrashReporter();
    const std::wstring logPath = underData(dataFolder, L"log/log.txt");
    FileLogger::instance().open(logPath);
    logW(L"============Process Start====================================== ");
    logW(L"test Log");
    if (!registryRead) logW((L"Registry file unreadable, kept in memory: " + registryPath).c_str());
    const std::wstring version = getFileVersion(plat::modulePath());
    std::printf("CorvoPC %s: log in %s\n", wstringToUtf8(version).c_str(), wstringToUtf8(logPath).c_str());
    std::fflush(stdout);
    // 8: the service pages. Cookies the program's own HTTP requests receive go into the browsers' store too.
    cookiehook::setUpdater(
        [](const std::string& url, const std::string& value) { updateCookie(url, value); });
    UrlManager* urls = UrlManager::GetInstance();
    urls->load(utf8ToWString(corvoHome().getResourcePath()) + L"config" + plat::kPathSeparator + L"url.json");
    urls->setCurrentHost(IniStore::getSettingString("environment", "webhost", "product"));
    // 9, 10.
    reportDailyActive(true);
    IniStore::setSettingString("Setting", "LOCAL_TIME",
                               wstringToUtf8(localDateText(DayChangeWatcher::localToday())));

    // 11: one running copy.
    const std::wstring runtimeFolder = plat::mutexes::runtimeFolder();
    HANDLE instanceLock = CreateMutexW(nullptr, 0, kMutexName);
    if (instanceLock != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        logW(L"application already exist");
        if (restoreRunningCopy(runtimeFolder)) {
            logW(L"restore old window");
            std::puts("CorvoPC: already running; its window was brought to the front");
            CloseHandle(instanceLock);
            return 0;
        }
        logW(L"terminate old process");
        terminateOtherInstances(L"CorvoPC", GetCurrentProcessId());
        CloseHandle(instanceLock);
        // The ended copy's lock goes with its process.
        for (int i = 0; i < 40; ++i) {
            instanceLock = CreateMutexW(nullptr, 0, kMutexName);
            if (instanceLock == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) break;
            CloseHandle(instanceLock);
            instanceLock = nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // 12: helpers left by an ended copy.
    terminateProcesses(L"CorvoWeb", true);
    logW(L"terminate old CorvoWeb.exe process");

    // 13, 14: the browser runtime.
    CefMainArgs args(argc, argv);
    CefRefPtr<CVApp> app(new CVApp);
    const int subProcess = CefExecuteProcess(args, app, nullptr);
    if (subProcess >= 0) return subProcess;
    CefSettings settings;
    settings.no_sandbox = 1;
    CefString(&settings.browser_subprocess_path) = wstringToUtf8(programFolder + L"CorvoWeb");
    settings.multi_threaded_message_loop = 1;
    // The program folder may be read-only: the cache lives in the data folder.
    CefString(&settings.cache_path) = wstringToUtf8(underData(dataFolder, L"cef_cache"));
    CefString(&settings.user_agent) = "ZenApp(CV-PC/7.2.6)";
    settings.log_severity = LOGSEVERITY_ERROR;
    const bool runtimeUp = CefInitialize(args, settings, app, nullptr);

    // 15: the library. Its gateway cells and a sign-in's favourite-song sync are installed before any
    // request.
    installLibraryNetworkHooks();
    // The hub makes the playlist manager, which restores the play queues after the library.
    CVMusicPlaylistManager::install();
    // The main window makes its play bar through the views' factory.
    installPlayerViews();
    // A folder import shows its progress in the confirm dialog's import face.
    CVImport::setProgressViewFactory(&ConfirmFrame::makeImportProgress);
    plat::audio::useBackend(plat::audio::Backend::SystemMixer);
    EffectManager::setProcessEngine([] { return AudioPlayer::GetInstance()->getEngine(); });
    CVMusicManager* music = CVMusicManager::GetInstance();
    music->init(underData(dataFolder, L"Corvo.db"),
                utf8ToWString(corvoHome().getResourcePath()) + L"db_music.json");
    // What an older client left behind is taken over once, at the first launch.
    importLegacyData();
    IniStore::setInfoString(FIRST_LAUNCH, "false");
    CVMusicLibrary* library = music->getMusicLibrary();
    logA(("Music library loaded: " + std::to_string(library->getRemoteMusicCount()) + " songs, " +
          std::to_string(library->getLocalMusics().size()) + " local files")
             .c_str());
    // 16: the interface scale.
    HDC screen = GetDC(nullptr);
    g_scaleX = g_scaleY = scaleForDpi(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
    DuiLib::CPaintManagerUI::SetScaleXY(g_scaleX, g_scaleY);
    // 17, 18.
    IniStore::setInfoString("FIRST_LAUNCH", "false");
    sendStartupPageReport(version);

    // The account: the user centre, the sign-in window for the login manager and the daily sign-in
    // receiver; the user pop-up and the settings page for the main window.
    LoginAccount account([](const std::string& userId) { updateDumpDirPrefix(utf8ToWString(userId)); });
    setAccountDelegate(&account);
    UserWindows userWindows;
    UserWindows::connectQualitySync();
    // The search drop-down with its model in front of the user windows, and the purchase prompts of the
    // song operations.
    SearchAccountWindows searchWindows(&userWindows);
    setAccountWindows(&searchWindows);
    ShellSearchHost searchHostOfShell;
    setSearchHost(&searchHostOfShell);
    PurchasePromptWindows purchaseWindows;
    setPurchasePrompts(&purchaseWindows);

    // 19: the main window.
    CorvoHome::setQuitSteps({CorvoHome::defaultTrackerEnd(), [] { win_sparkle_cleanup(); }});
    CorvoHome::setDayChangeHooks(
        nullptr,
        [version] {
            reportDailyActive(false);
            sendStartupPageReport(version);
        },
        std::chrono::minutes(10));
    installShellConfirmDialog();
    installShellCommonPopList();
    CorvoHome* home = CorvoHome::instance();
    home->Create(nullptr, kMainTitle, kMainStyle, kMainExStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                 CW_USEDEFAULT);
    home->CenterWindow();
    if (isTrayCommandLine(argc, argv))
        home->ShowWindow(false, true);
    else
        home->ShowWindow(true, true);
    InstanceChannel channel;
    channel.listen(runtimeFolder, [] {
        CorvoHome* running = CorvoHome::existing();
        if (running == nullptr || !::IsWindow(running->GetHWND())) return false;
        ::ShowWindow(running->GetHWND(), SW_RESTORE);
        ::SetForegroundWindow(running->GetHWND());
        return true;
    });
    if (!dui::detail::hasDisplay()) {
        std::puts("CorvoPC: no display; running without windows until Ctrl+C");
        std::fflush(stdout);
    }
    // The tray icon shows where the desktop hosts StatusNotifierItems; elsewhere it is a record only.
    if (!dui::detail::hasDisplay() || !dui::tray::startStatusNotifier())
        logW(L"No StatusNotifierWatcher on the session bus: the tray icon is not shown");

    // 20: the updater.
    win_sparkle_set_registry_path("Software\\ZentrixMusic\\Updates");
    win_sparkle_set_automatic_check_for_updates(1);
    win_sparkle_init();

    // 21.
    OutputDebugStringW(L"process entry message loop");
    DuiLib::CPaintManagerUI::MessageLoop();

    // Shut-down: the workers first, then the windows, then the runtime.
    channel.stop();
    if (CorvoHome* last = CorvoHome::existing()) last->stopDayChangeThread();
    CorvoHome::destroyInstance();
    for (HWND window : plat::windows::allWindows())
        if (::IsWindow(window) && ::GetParent(window) == nullptr) ::DestroyWindow(window);
    dui::tray::stopStatusNotifier();
    closeUserInfoPopup();
    UserWindows::disconnectQualitySync();
    setPurchasePrompts(nullptr);
    setSearchHost(nullptr);
    searchWindows.closeSearchWindow();
    setAccountWindows(nullptr);
    setAccountDelegate(nullptr);
    if (runtimeUp) CefShutdown();
    CoUninitialize();
    releaseCrashReporter();
    // Writes still queued reach the files before the process ends.
    CVMusicDownloader::waitForPostDownloadTasks(std::chrono::seconds(10));
    music->dataBase->waitForBatches(std::chrono::seconds(10));
    IniStore::waitForAppWrites(std::chrono::seconds(10));
    CVDownloadCell::waitForDiskWrites(std::chrono::seconds(10));
    for (guint source : signalSources) g_source_remove(source);
    if (instanceLock != nullptr) CloseHandle(instanceLock);
    logW(L"process end");
    return 0;
}
