// The runtime's start and end in the browser process: settings, the application's command line and
// custom schemes, the UI thread, the sub-process check, and the browser engine loaded on first use.
#include <glib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>

#include "BrowserEngine.h"
#include "CefTask.h"
#include "MainThreadExecutor.h"
#include "RuntimeState.h"
#include "WinDebug.h"
#include "WinLibrary.h"
#include "WinMessages.h"
#include "core/Startup.h"

// Defined only where the engine is linked in (tests); elsewhere the engine comes from its library.
extern "C" plat::cef::BrowserEngine* corvo_browser_engine() __attribute__((weak));

namespace plat::cef {

namespace {

constexpr const char* kEngineLibrary = "libcorvo_browser.so";

// NotLoaded becomes Loaded, then Started. Failed is final: nothing moves the engine out of it, so
// a failed load or start is not tried again in this process. Loaded also stands for an engine that
// was shut down, since its library stays in memory.
enum class EngineState { NotLoaded, Loaded, Started, Failed };

struct State {
    bool initialised = false;
    runtime::StartSettings start;
    CefRefPtr<CefCommandLine> commandLine;
    CefRefPtr<CefApp> app;
    CefString subprocessPath;
    std::vector<runtime::CustomScheme> schemes;
    BrowserEngine* engine = nullptr;
    EngineState engineState = EngineState::NotLoaded;
};

// Allocated once and never freed, so the references handed out by the accessors below outlive
// static destruction at exit.
State& state() {
    static State* s = new State;
    return *s;
}

// Atomic because, unlike the rest of the state, it is read by every log call, whatever thread that
// comes from.
std::atomic<int> g_logSeverity{LOGSEVERITY_INFO};

// Writes accepted schemes straight into the shared state. A refused name returns false and leaves
// the list as it was.
class SchemeRegistrar : public CefSchemeRegistrar {
public:
    bool AddCustomScheme(const CefString& scheme_name, bool is_standard, bool is_local,
                         bool is_display_isolated, bool is_secure, bool is_cors_enabled,
                         bool is_csp_bypassing) override {
        std::string name = scheme_name.ToString();
        // Lower case before any check, so "MyApp" and "myapp" count as one scheme. isCustomScheme
        // compares exactly and therefore needs a lower-case argument.
        for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
        // URL scheme syntax: a letter first, then letters, digits, "+", "-" or ".". "app+v1"
        // passes; "1app" and "my_app" do not.
        if (name.empty() || !g_ascii_isalpha(name[0])) return false;
        for (char c : name)
            if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
        static const std::set<std::string> kWebKitOwn = {"http", "https", "file", "data",       "about",
                                                         "blob", "ws",    "wss",  "javascript", "ftp"};
        if (kWebKitOwn.count(name)) return false;
        // The first registration of a name wins; a later one cannot change its flags.
        for (const runtime::CustomScheme& s : state().schemes)
            if (s.name == name) return false;
        state().schemes.push_back(
            {name, is_standard, is_local, is_display_isolated, is_secure, is_cors_enabled, is_csp_bypassing});
        return true;
    }
};

// The process's own argv, for a CefMainArgs that carries none.
std::vector<std::string> ownArguments() {
    std::vector<std::string> args;
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    // Each argument ends in a NUL, so splitting there keeps spaces and empty arguments: "a\0\0b\0"
    // gives "a", "" and "b". If the file cannot be opened, the result is empty.
    for (std::string arg; std::getline(file, arg, '\0');) args.push_back(arg);
    return args;
}

CefRefPtr<CefCommandLine> commandLineOf(const CefMainArgs& args) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    if (args.argc > 0 && args.argv) {
        line->InitFromArgv(args.argc, args.argv);
        return line;
    }
    const std::vector<std::string> own = ownArguments();
    // These pointers look into the strings of `own`, which must stay alive and unchanged until
    // InitFromArgv has returned.
    std::vector<const char*> argv;
    for (const std::string& a : own) argv.push_back(a.c_str());
    line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
    return line;
}

// The linked engine, else the engine library from the program folder.
BrowserEngine* loadEngine() {
    // This tests the address of the weak symbol, which is null when no engine is linked in;
    // calling it untested would jump to null.
    if (corvo_browser_engine) return corvo_browser_engine();
    HMODULE library = LoadLibraryA(kEngineLibrary);
    if (!library) {
        runtime::log(LOGSEVERITY_ERROR,
                     "cannot load the browser engine: " + plat::library::lastLoaderError());
        return nullptr;
    }
    // Kept loaded for the rest of the process: WebKit's objects and callbacks point into it.
    auto entry = reinterpret_cast<BrowserEngine* (*)()>(GetProcAddress(library, "corvo_browser_engine"));
    if (!entry) {
        runtime::log(LOGSEVERITY_ERROR, "the browser engine library has no entry point");
        return nullptr;
    }
    return entry();
}

}  // namespace

// Null before CefInitialize, after CefShutdown, off the main thread, or once the engine has
// failed. The first successful call does both steps below, loading and then starting; later calls
// return the same pointer.
BrowserEngine* browserEngine() {
    auto& s = state();
    if (!s.initialised || !plat::messages::isMainThread()) return nullptr;
    if (s.engineState == EngineState::NotLoaded) {
        s.engine = loadEngine();
        s.engineState = s.engine ? EngineState::Loaded : EngineState::Failed;
    }
    if (s.engineState == EngineState::Loaded) {
        s.engineState = s.engine->start() ? EngineState::Started : EngineState::Failed;
        if (s.engineState == EngineState::Failed)
            runtime::log(LOGSEVERITY_ERROR, "the browser engine did not start");
    }
    return s.engineState == EngineState::Started ? s.engine : nullptr;
}

// ----- process-wide state -----

namespace runtime {

bool initialised() { return state().initialised; }
const StartSettings& startSettings() { return state().start; }
const std::vector<CustomScheme>& customSchemes() { return state().schemes; }
CefRefPtr<CefCommandLine> commandLine() { return state().commandLine; }
CefString subprocessPath() { return state().subprocessPath; }

bool isCustomScheme(const std::string& scheme) {
    for (const CustomScheme& s : state().schemes)
        if (s.name == scheme) return true;
    return false;
}

// Messages below the threshold are dropped: with WARNING (3) set, INFO (2) is lost and ERROR (4)
// passes. Severities outside 1 to 4 have no entry in the name table and are printed with an empty
// name.
void log(cef_log_severity_t severity, const std::string& text) {
    const int least = g_logSeverity.load();
    if (least == LOGSEVERITY_DISABLE || static_cast<int>(severity) < least) return;
    static const char* kNames[] = {"", "VERBOSE", "INFO", "WARNING", "ERROR"};
    const char* name = severity >= 1 && severity <= 4 ? kNames[severity] : "";
    OutputDebugStringA(("[runtime " + std::string(name) + "] " + text).c_str());
}

}  // namespace runtime
}  // namespace plat::cef

using plat::cef::state;

// These are plain C string structs without destructors, so each one has to be cleared by hand.
CefSettings::~CefSettings() {
    for (cef_string_t* s :
         {&browser_subprocess_path, &cache_path, &user_agent, &product_version, &locale, &log_file})
        cef_string_utf16_clear(s);
}

CefRefPtr<CefLoadHandler> CefRenderProcessHandler::GetLoadHandler() { return nullptr; }

// -1 tells the caller that this is the browser process and it should carry on; any other value is
// the exit code of a sub-process. Only the arguments are consulted, so this can run before
// CefInitialize.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp>, void*) {
    CefRefPtr<CefCommandLine> line = plat::cef::commandLineOf(args);
    if (!line->HasSwitch("type")) return -1;
    std::fprintf(stderr, "%s: \"%s\" processes are WebKit's own; nothing to run here\n",
                 line->GetProgram().ToString().c_str(), line->GetSwitchValue("type").ToString().c_str());
    return 0;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void*) {
    auto& s = state();
    // A size mismatch means the caller was built with a different CefSettings layout, whose fields
    // cannot be read reliably. A second call while initialised is refused too.
    if (s.initialised || settings.size != sizeof(CefSettings)) return false;
    dui::detail::startUp();
    if (!plat::messages::isMainThread() || !dui::detail::hasDisplay()) return false;

    // DEFAULT is 0, and stored as it stands it would let every severity through.
    plat::cef::g_logSeverity =
        settings.log_severity == LOGSEVERITY_DEFAULT ? LOGSEVERITY_INFO : settings.log_severity;
    s.subprocessPath = CefString(&settings.browser_subprocess_path);
    s.app = application;
    s.commandLine = settings.command_line_args_disabled ? CefCommandLine::CreateCommandLine()
                                                        : plat::cef::commandLineOf(args);
    // With arguments disabled the line keeps only the program name: "app --foo" becomes "app". The
    // application can still add switches in the callback that follows.
    if (settings.command_line_args_disabled) {
        const auto own = plat::cef::ownArguments();
        if (!own.empty()) s.commandLine->SetProgram(own.front());
    }
    // The empty process type denotes the browser process. The callback edits the stored object
    // itself, so its changes are what commandLine() returns later.
    if (application) application->OnBeforeCommandLineProcessing(CefString(), s.commandLine);
    // Cleared first, or names left from an earlier attempt would be refused as duplicates.
    s.schemes.clear();
    if (application) {
        plat::cef::SchemeRegistrar registrar;
        application->OnRegisterCustomSchemes(&registrar);
    }

    // The UI thread is the main thread from here on.
    auto ui = plat::cef::MainThreadExecutor::create();
    if (!ui) return false;
    plat::cef::setExecutorFactory(TID_UI, [] { return std::shared_ptr<plat::cef::TaskExecutor>(); });
    // windowProc finds its executor through this table, so the executor must be installed before a
    // task posted to it can run.
    if (!plat::cef::replaceExecutor(TID_UI, ui)) return false;

    // WebKit itself starts with the first browser (the engine reads these then).
    s.start.cachePath = CefString(&settings.cache_path).ToString();
    s.start.userAgent = CefString(&settings.user_agent).ToString();
    s.start.ignoreCertificateErrors = settings.ignore_certificate_errors != 0;
    s.start.noSandbox = settings.no_sandbox != 0;

    // Set before the post below, because browserEngine and CreateBrowser refuse to work without
    // it. OnContextInitialized is posted rather than called, so it runs from the main thread's
    // message loop, and the closure keeps the handler alive until then.
    s.initialised = true;
    if (application)
        if (CefRefPtr<CefBrowserProcessHandler> handler = application->GetBrowserProcessHandler())
            CefPostTask(TID_UI, CefCreateClosureTask([handler] { handler->OnContextInitialized(); }));
    return true;
}

// The engine shuts down first, while `initialised` is still true and the UI executor is still in
// place.
void CefShutdown() {
    auto& s = state();
    if (s.initialised && plat::messages::isMainThread()) {
        if (s.engineState == plat::cef::EngineState::Started) {
            s.engine->shutdown();
            s.engineState = plat::cef::EngineState::Loaded;
        }
        s.initialised = false;
    }
    plat::cef::stopExecutors(false);
}

// ----- windows and browsers -----

void CefWindowInfo::SetAsChild(CefWindowHandle parent, RECT windowRect) {
    parent_window = parent;
    style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VISIBLE;
    x = windowRect.left;
    y = windowRect.top;
    // The rectangle holds edges, not a size: left 10 and right 110 give x 10 and width 100.
    width = windowRect.right - windowRect.left;
    height = windowRect.bottom - windowRect.top;
}

void CefWindowInfo::SetAsPopup(CefWindowHandle parent, const CefString& windowName) {
    parent_window = parent;
    window_name = windowName;
    style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
    // CW_USEDEFAULT leaves position and size to the window system, which honours it only for
    // overlapped windows such as this style makes.
    x = y = width = height = CW_USEDEFAULT;
}

// The first call also loads and starts the engine, so it can take much longer than later ones and
// can fail for that reason. The browser settings are ignored.
bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings&,
                                   CefRefPtr<CefRequestContext> request_context) {
    if (!plat::cef::runtime::initialised() || !client || !CefCurrentlyOn(TID_UI)) return false;
    plat::cef::BrowserEngine* engine = plat::cef::browserEngine();
    return engine && engine->createBrowser(windowInfo, client, url.ToString(), request_context);
}
