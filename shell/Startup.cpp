// The program's run: start-up steps, waiting for a running copy, the message loop and shut-down.
#include "Startup.h"

#include <glib-unix.h>
#include <openssl/crypto.h>
#include <pango/pangocairo.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
#include "CefRuntimeHooks.h"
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
#include "ProgramPaths.h"
#include "PurchaseWindows.h"
#include "RecordFaults.h"
#include "SearchAccountWindows.h"
#include "ServiceOverride.h"
#include "ShellCommonPopList.h"
#include "ShellConfirmDialog.h"
#include "ShellScale.h"
#include "ShellServices.h"
#include "StartupReport.h"
#include "StartupSteps.h"
#include "SystemFacts.h"
#include "TextUtils.h"
#include "ToastPresenter.h"
#include "UrlManager.h"
#include "WinCoreAudio.h"
#include "WinDebug.h"
#include "WinError.h"
#include "WinFolders.h"
#include "WinHotKeys.h"
#include "WinModule.h"
#include "WinProcesses.h"
#include "WinRegistry.h"
#include "WinSparkle.h"
#include "WinThreads.h"
#include "WinWindows.h"
#include "WritablePlace.h"
#include "audio/AudioPlayer.h"
#include "bridge/TrustedPages.h"
#include "browser/CookieUpdate.h"
#include "core/Startup.h"
#include "gtk/StatusNotifierTray.h"

namespace {

const wchar_t kMutexName[] = L"6F1D2C84-93AB-4E57-B0C2-5A7E19D3F6B8";

std::atomic<bool> g_quitAsked{false};

// SIGINT, SIGTERM and SIGHUP quit as the tray's exit does; a second one while quitting ends at once.
gboolean onQuitSignal(gpointer) {
    if (g_quitAsked.exchange(true)) {
        std::fputs("CorvoPC: quitting at once\n", stderr);
        ::_exit(1);
    }
    std::fputs("CorvoPC: quitting\n", stderr);
    if (CorvoHome* home = CorvoHome::existing(); home != nullptr && ::IsWindow(home->GetHWND()))
        home->quit();
    else
        PostQuitMessage(0);
    return G_SOURCE_CONTINUE;
}

// Until the main loop runs, nothing dispatches the loop's signal sources, and a quit signal waited
// there for the whole start (a slow disk, a huge settings file, a copy of the program that holds the
// lock). During start-up such a signal ends the process at once, as it would with no handler: every
// file is saved atomically and the database is journalled, so ending mid-start loses nothing saved.
void endDuringStart(int signal) {
    static const char kText[] = "CorvoPC: quitting during start-up\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kText, sizeof kText - 1);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

void endOnQuitSignalsDuringStart() {
    struct sigaction action {};
    action.sa_handler = &endDuringStart;
    sigemptyset(&action.sa_mask);
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    for (int signal : kQuitSignals) {
        ::sigaction(signal, &action, nullptr);
        sigaddset(&quitSignals, signal);
    }
    // A parent may hand them over blocked; every thread started from here on inherits this mask.
    ::pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);
}

std::wstring underData(const std::wstring& data, const std::wstring& rest) {
    return data + plat::kPathSeparator + rest;
}

// How long a second start waits for the copy that holds the instance lock: that copy opens its
// channel only once its main window exists (seconds on a loaded machine) and holds the lock while it
// writes its files on the way out.
constexpr auto kRunningCopyWait = std::chrono::seconds(30);

enum class RunningCopy { Restored, Ended, Silent };

// Steps 11.1 to 11.4: the running copy's window brought to the front. A copy that holds the lock is
// never ended: it may be starting or writing its files. Its channel is asked again until it answers or
// it lets the lock go (then `lock` is ours), within the bound.
RunningCopy waitForRunningCopy(const std::wstring& runtimeFolder, HANDLE& lock) {
    const auto until = std::chrono::steady_clock::now() + kRunningCopyWait;
    bool told = false;
    logW(L"find CorvoHome");
    for (;;) {
        if (InstanceChannel::askRestore(runtimeFolder, std::chrono::seconds(2))) return RunningCopy::Restored;
        HANDLE again = CreateMutexW(nullptr, 0, kMutexName);
        if (again != nullptr && GetLastError() != ERROR_ALREADY_EXISTS) {
            CloseHandle(lock);
            lock = again;
            return RunningCopy::Ended;
        }
        if (again != nullptr) CloseHandle(again);
        if (std::chrono::steady_clock::now() >= until) return RunningCopy::Silent;
        if (!told) {
            std::fputs("CorvoPC: another copy is starting or quitting; waiting for it\n", stderr);
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

}  // namespace

int runCorvo(int argc, char** argv) {
    // Before any thread starts: the environment is changed here.
    markAsHelperOwner();
    AudioPlayer::shareServiceTrust(ServiceOverride::fromEnvironment());
    // Transfers on the gateway library's and the browser runtime's worker threads may still be running
    // when the program ends; OpenSSL must not be torn down under them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    endOnQuitSignalsDuringStart();

    // 1, 2: the main thread's work window, then the toolkit and its resource folder.
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    OutputDebugStringW(L"process start");
    // Files of the program the platform layers cannot use (a skin, a picture) are told in the log.
    plat::debug::setProblemSink(&logWStringOnceOpen);
    DuiLib::CPaintManagerUI::SetInstance(nullptr);
    const std::wstring programFolder = DuiLib::CPaintManagerUI::GetInstancePath().GetData();
    DuiLib::CPaintManagerUI::SetResourcePath((programFolder + L"res").c_str());
    dui::detail::startUp();
    // Global hot keys and media keys reach the program from the whole desktop.
    if (dui::detail::hasDisplay() && !plat::hotkeys::useDisplay())
        std::fputs("CorvoPC: the display takes no hot keys; only the window's own keys work\n", stderr);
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
    // What the start finds that keeps the user's settings and records from being kept; the window tells
    // it once it shows (the log may be out of reach too, and standard error is seen by few).
    std::vector<std::wstring> notices;
    // The program runs on without it, but nothing it should keep is kept: the user must hear why.
    int folderError = 0;
    if (const PlaceFault fault = checkWritableFolder(dataFolder, &folderError); fault != PlaceFault::kNone) {
        std::fprintf(stderr,
                     "CorvoPC: the data folder %s cannot be written (%s): settings, the library and the log "
                     "will not be saved\n",
                     wstringToUtf8(dataFolder).c_str(), std::strerror(folderError));
        notices.push_back(L"设置和记录无法保存：" + placeFaultSentence(fault, L"数据文件夹", dataFolder));
    }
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
    // What was found before the log opened (the settings are read first: a damaged file, what was mended).
    FileLogger::instance().writeHeld();
    const std::wstring version = getFileVersion(plat::modulePath());
    // Standard output stays the program's own: what it says about itself goes to standard error.
    std::fprintf(stderr, "CorvoPC %s: log in %s\n", wstringToUtf8(version).c_str(),
                 wstringToUtf8(logPath).c_str());
    // 8: the service pages. Cookies the program's own HTTP requests receive go into the browsers' store too.
    cookiehook::setUpdater(
        [](const std::string& url, const std::string& value) { updateCookie(url, value); });
    UrlManager* urls = UrlManager::GetInstance();
    urls->load(utf8ToWString(programPaths().getResourcePath()) + L"config" + plat::kPathSeparator +
               L"url.json");
    urls->setCurrentHost(IniStore::getSettingString("environment", "webhost", "product"));
    const ServiceOverride* service = ServiceOverride::fromEnvironment();
    if (service != nullptr && !service->pageHost.empty()) {
        urls->setHost("service-override", service->pageHost);
        urls->setCurrentHost("service-override");
    }
    if (service != nullptr && !service->caFile.empty()) {
        plat::cef::setExtraCaFile(service->caFile);
        if (!service->pageHost.empty())
            plat::cef::setPageHostsTrustingCaFile({service->pageHost.substr(std::string("https://").size())});
    }
    // Only frames of the service's origin and the local pages may call the bridge.
    installBridgeGate();
    // 9, 10.
    reportDailyActive(true);
    IniStore::setSettingString("Setting", "LOCAL_TIME",
                               wstringToUtf8(localDateText(DayChangeWatcher::localToday())));

    // 11: one running copy.
    const std::wstring runtimeFolder = plat::mutexes::runtimeFolder();
    HANDLE instanceLock = CreateMutexW(nullptr, 0, kMutexName);
    if (instanceLock != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        logW(L"application already exist");
        switch (waitForRunningCopy(runtimeFolder, instanceLock)) {
            case RunningCopy::Restored:
                logW(L"restore old window");
                std::fputs("CorvoPC: already running; its window was brought to the front\n", stderr);
                CloseHandle(instanceLock);
                return 0;
            case RunningCopy::Silent:
                // Ending it could cut its files off mid-write: this start gives way instead.
                logW(L"the running copy does not answer; not started");
                std::fputs("CorvoPC: another copy holds the instance lock and does not answer; not started\n",
                           stderr);
                CloseHandle(instanceLock);
                return 1;
            case RunningCopy::Ended:
                logW(L"the running copy has ended; starting");
                break;
        }
    }
    // 12: helpers whose program has gone; those of a running copy, whatever its folders, stay.
    terminateStaleHelpers(L"CorvoWeb");
    logW(L"terminate old CorvoWeb.exe process");

    // 13, 14: the browser runtime.
    CefMainArgs args(argc, argv);
    CefRefPtr<CVApp> app(new CVApp);
    const int subProcess = CefExecuteProcess(args, app, nullptr);
    if (subProcess >= 0) return subProcess;
    CefSettings settings;
    settings.no_sandbox = 1;
    // The runtime's web-process half lies beside the helper program.
    const std::string helper = wstringToUtf8(programFolder + L"CorvoWeb");
    cef_string_utf8_to_utf16(helper.data(), helper.size(), &settings.browser_subprocess_path);
    settings.multi_threaded_message_loop = 1;
    // The program folder may be read-only: the cache lives in the data folder.
    CefString(&settings.cache_path) = wstringToUtf8(underData(dataFolder, L"cef_cache"));
    CefString(&settings.user_agent) = "ZenApp(CV-PC/7.2.6)";
    settings.log_severity = LOGSEVERITY_ERROR;
    const bool runtimeUp = CefInitialize(args, settings, app, nullptr);

    // 15: the library. Its gateway cells and a sign-in's favourite-song sync are installed before any
    // request.
    installPlaybackServices();
    CVMusicManager* music = CVMusicManager::GetInstance();
    music->init(underData(dataFolder, L"Corvo.db"),
                utf8ToWString(programPaths().getResourcePath()) + L"db_music.json");
    // What an older client left behind is taken over once, at the first launch: the first launch ends
    // once the library has stored its songs; until then each start takes the songs over again.
    const LegacyImportOutcome legacy = importLegacyData();
    // A database file that cannot be used leaves the library empty: the user hears what was found and
    // that the file was left as it is. A file that could not be made is the data folder's notice.
    if (const DataBaseFault fault = music->dataBase->fault();
        fault != DataBaseFault::kNone && !(fault == DataBaseFault::kNotMade && !notices.empty())) {
        const std::wstring notice =
            recordfaults::databaseNotice(fault, music->databasePath, music->dataBase->faultReason());
        logWString(L"Told at the start: " + notice);
        notices.push_back(notice);
    }
    if (!legacy.notice.empty()) {
        logWString(L"Told at the start: " + legacy.notice);
        notices.push_back(legacy.notice);
    }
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
    if (legacy.done) IniStore::setInfoString(FIRST_LAUNCH, "false");
    sendStartupPageReport(version);

    // The account and the windows above the main window; they go after the windows at shut-down.
    auto services = std::make_unique<AccountServices>(
        [](const std::string& userId) { updateDumpDirPrefix(utf8ToWString(userId)); });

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
    // The tray icon shows where the desktop hosts StatusNotifierItems; elsewhere it is a record only.
    const bool trayShown = dui::detail::hasDisplay() && dui::tray::startStatusNotifier();
    if (!trayShown) logW(L"No StatusNotifierWatcher on the session bus: the tray icon is not shown");
    // "--tray" (the autostart entry's) starts hidden in the tray; with no tray to come back from, the
    // window shows instead, or the program would run out of the user's reach.
    const bool trayStart = isTrayCommandLine(argc, argv);
    if (trayStart && !trayShown) logW(L"Started for the tray, which is not shown: the window is shown");
    // From here on the main loop comes next: quit signals go to it, to quit as the tray's exit does.
    guint signalSources[std::size(kQuitSignals)];
    for (size_t i = 0; i < std::size(kQuitSignals); ++i)
        signalSources[i] = g_unix_signal_add(kQuitSignals[i], &onQuitSignal, nullptr);
    openMainWindow(trayStart && trayShown);
    if (!notices.empty()) {
        // One toast: a second would replace the first before it was read.
        std::wstring told;
        for (const std::wstring& notice : notices) told += (told.empty() ? L"" : L"；") + notice;
        toastPresenter().showToast(told);
    }
    InstanceChannel channel;
    channel.listen(runtimeFolder, [] {
        CorvoHome* running = CorvoHome::existing();
        if (running == nullptr || !::IsWindow(running->GetHWND())) return false;
        ::ShowWindow(running->GetHWND(), SW_RESTORE);
        ::SetForegroundWindow(running->GetHWND());
        return true;
    });
    if (!dui::detail::hasDisplay())
        std::fputs("CorvoPC: no display; running without windows until Ctrl+C\n", stderr);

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
    services.reset();
    if (runtimeUp) CefShutdown();
    plat::hotkeys::stopDisplay();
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
