// Process-level calls of the runtime and the application object's interfaces.
//
// The runtime's pages run in WebKit's own web and network processes, which WebKit starts itself: nothing
// of ours is executed in them. CefExecuteProcess therefore only tells a sub-process start (a "--type"
// switch) from a browser process, and every render-process interface keeps its default body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CefBase.h"
#include "CefString.h"

class CefBrowser;
class CefFrame;

enum cef_log_severity_t {
    LOGSEVERITY_DEFAULT = 0,
    LOGSEVERITY_VERBOSE = 1,
    LOGSEVERITY_INFO = 2,
    LOGSEVERITY_WARNING = 3,
    LOGSEVERITY_ERROR = 4,
    LOGSEVERITY_DISABLE = 99,
};

enum cef_process_id_t {
    PID_BROWSER,
    PID_RENDERER,
};

// The process's command line. An empty one stands for the calling process's own (read from /proc).
struct CefMainArgs {
    CefMainArgs() = default;
    CefMainArgs(int argcIn, char** argvIn) : argc(argcIn), argv(argvIn) {}
    int argc = 0;
    char** argv = nullptr;
};

// The runtime's settings; every field left zero keeps the runtime's default. Texts are UTF-16 records,
// freed by the destructor (or earlier by cef_string_utf16_clear).
struct CefSettings {
    CefSettings() = default;
    ~CefSettings();
    CefSettings(const CefSettings&) = delete;
    CefSettings& operator=(const CefSettings&) = delete;

    // Must be sizeof(CefSettings): a record of another layout is refused.
    size_t size = sizeof(CefSettings);
    int single_process = 0;
    // 1: WebKit's web processes run without their sandbox.
    int no_sandbox = 0;
    // Recorded only: WebKit starts its own processes.
    cef_string_t browser_subprocess_path;
    // Accepted and ignored: the runtime's UI thread is always the main thread.
    int multi_threaded_message_loop = 0;
    int windowless_rendering_enabled = 0;
    // 1: switches of the process's command line are not read.
    int command_line_args_disabled = 0;
    // WebKit's data and cache folders live below it; empty: nothing is kept on disk.
    cef_string_t cache_path;
    int persist_session_cookies = 0;
    // The whole User-Agent of every page.
    cef_string_t user_agent;
    cef_string_t product_version;
    cef_string_t locale;
    cef_string_t log_file;
    // The least severity of the runtime's own log lines (LOGSEVERITY_DEFAULT: INFO).
    cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
    int ignore_certificate_errors = 0;
    int remote_debugging_port = 0;
};

// The switches and arguments of a command line. Switch names are kept without their leading dashes and
// in lower case; "--name=value" carries a value.
class CefCommandLine : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefCommandLine> CreateCommandLine();

    void InitFromArgv(int argc, const char* const* argv);
    bool IsValid() const { return true; }
    CefString GetProgram() const { return program_; }
    void SetProgram(const CefString& program) { program_ = program; }
    bool HasSwitches() const { return !switches_.empty(); }
    bool HasSwitch(const CefString& name) const;
    CefString GetSwitchValue(const CefString& name) const;
    // The name may be written with or without its leading dashes.
    void AppendSwitch(const CefString& name);
    void AppendSwitchWithValue(const CefString& name, const CefString& value);
    bool HasArguments() const { return !arguments_.empty(); }
    void GetArguments(std::vector<CefString>& arguments) const { arguments = arguments_; }
    void AppendArgument(const CefString& argument) { arguments_.push_back(argument); }
    CefString GetCommandLineString() const;

private:
    CefCommandLine() = default;
    struct Switch {
        std::string name;
        std::string value;
    };
    const Switch* find(const std::string& name) const;

    CefString program_;
    std::vector<Switch> switches_;
    std::vector<CefString> arguments_;
    IMPLEMENT_REFCOUNTING(CefCommandLine);
};

// Given to CefApp::OnRegisterCustomSchemes; each scheme added is registered with WebKit for every page,
// and its requests are offered to the clients' resource handlers (CefRequestHandler::GetResourceHandler).
class CefSchemeRegistrar {
public:
    virtual ~CefSchemeRegistrar() = default;
    // False for an empty name, a name that is not a scheme (letters, digits, "+", "-", ".", a letter
    // first), a scheme WebKit serves itself (http, https, file, data, about, blob, ...) or one added
    // before. is_standard and is_csp_bypassing are recorded: WebKit treats every custom scheme alike there.
    virtual bool AddCustomScheme(const CefString& scheme_name, bool is_standard, bool is_local,
                                 bool is_display_isolated, bool is_secure = false,
                                 bool is_cors_enabled = false, bool is_csp_bypassing = false) = 0;
};

// Types named by the render-process interfaces. Nothing of ours runs in WebKit's web processes, so
// these carry no machinery: they exist so that an application object can be written against them.
class CefListValue : public virtual CefBaseRefCounted {};
class CefV8Context : public virtual CefBaseRefCounted {};
class CefV8Exception : public virtual CefBaseRefCounted {};
class CefV8StackTrace : public virtual CefBaseRefCounted {};
class CefDOMNode : public virtual CefBaseRefCounted {};
class CefProcessMessage : public virtual CefBaseRefCounted {};
class CefPrintHandler : public virtual CefBaseRefCounted {};
class CefResourceBundleHandler : public virtual CefBaseRefCounted {};
class CefLoadHandler;

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
public:
    // On the UI thread once CefInitialize has made the runtime ready.
    virtual void OnContextInitialized() {}
    virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> /*command_line*/) {}
    virtual void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> /*extra_info*/) {}
    virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return nullptr; }
    virtual void OnScheduleMessagePumpWork(int64_t /*delay_ms*/) {}
};

// Never called: WebKit's web processes run none of our code.
class CefRenderProcessHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnRenderThreadCreated(CefRefPtr<CefListValue> /*extra_info*/) {}
    virtual void OnWebKitInitialized() {}
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> /*browser*/) {}
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> /*browser*/) {}
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler();
    virtual void OnContextCreated(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                  CefRefPtr<CefV8Context> /*context*/) {}
    virtual void OnContextReleased(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                   CefRefPtr<CefV8Context> /*context*/) {}
    virtual void OnUncaughtException(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                     CefRefPtr<CefV8Context> /*context*/,
                                     CefRefPtr<CefV8Exception> /*exception*/,
                                     CefRefPtr<CefV8StackTrace> /*stackTrace*/) {}
    virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                      CefRefPtr<CefDOMNode> /*node*/) {}
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/,
                                          cef_process_id_t /*source_process*/,
                                          CefRefPtr<CefProcessMessage> /*message*/) {
        return false;
    }
};

class CefApp : public virtual CefBaseRefCounted {
public:
    // Once, in CefInitialize, with the empty process type: the switches it leaves on the line take effect
    // ("disable-gpu" turns WebKit's hardware acceleration off) and stay readable.
    virtual void OnBeforeCommandLineProcessing(const CefString& /*process_type*/,
                                               CefRefPtr<CefCommandLine> /*command_line*/) {}
    // Once, in CefInitialize, before any page exists.
    virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* /*registrar*/) {}
    virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// -1 for a browser process (no "--type" switch); 0 for a process started with one: WebKit runs its own
// sub-processes, so such a process says so on stderr in one line and has nothing to run.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);

// Makes the runtime ready on the main thread: the toolkit's display, WebKit's shared web context with the
// settings, the application's command line and custom schemes, the UI thread bound to the main thread's
// queue. False (and nothing made) without a display, with a settings record of another size, off the main
// thread or when already initialised; browsers cannot be created then.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);

// Closes every browser at once, writes WebKit's cookies back to the store, then stops the runtime's
// threads: queued tasks are released unrun, URL requests in flight end without further callbacks, and
// later posts fail. Called once on the main thread at program exit, never on another runtime thread.
void CefShutdown();
