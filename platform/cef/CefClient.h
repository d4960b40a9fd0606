// A browser's client and the handlers it hands out. Every callback comes on the UI thread (the main
// thread) unless its comment says otherwise; WebKit waits for the answer, so handlers answer at once and
// post longer work. Every body here is the runtime's default.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <vector>

#include "CefApp.h"
#include "CefBrowser.h"
#include "CefErrorCode.h"
#include "CefRequest.h"
#include "CefResourceHandler.h"
#include "CefString.h"
#include "CefURLRequest.h"

// ----- small types -----

enum cef_key_event_type_t {
    KEYEVENT_RAWKEYDOWN = 0,
    KEYEVENT_KEYDOWN = 1,
    KEYEVENT_KEYUP = 2,
    KEYEVENT_CHAR = 3,
};

enum cef_event_flags_t {
    EVENTFLAG_NONE = 0,
    EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
    EVENTFLAG_SHIFT_DOWN = 1 << 1,
    EVENTFLAG_CONTROL_DOWN = 1 << 2,
    EVENTFLAG_ALT_DOWN = 1 << 3,
    EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
    EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
    EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
    EVENTFLAG_COMMAND_DOWN = 1 << 7,
    EVENTFLAG_NUM_LOCK_ON = 1 << 8,
    EVENTFLAG_IS_KEY_PAD = 1 << 9,
    EVENTFLAG_IS_LEFT = 1 << 10,
    EVENTFLAG_IS_RIGHT = 1 << 11,
};

struct CefKeyEvent {
    cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
    // cef_event_flags_t bits.
    uint32_t modifiers = 0;
    // The Windows virtual-key code.
    int windows_key_code = 0;
    // The hardware key code of the display.
    int native_key_code = 0;
    bool is_system_key = false;
    // CHAR events: the character typed (UTF-16 unit).
    char16_t character = 0;
    char16_t unmodified_character = 0;
    bool focus_on_editable_field = false;
};

// The display's own event (a GdkEvent).
using CefEventHandle = GdkEvent*;

enum cef_termination_status_t {
    TS_ABNORMAL_TERMINATION,
    TS_PROCESS_WAS_KILLED,
    TS_PROCESS_CRASHED,
};

enum cef_window_open_disposition_t {
    WOD_UNKNOWN,
    WOD_CURRENT_TAB,
    WOD_SINGLETON_TAB,
    WOD_NEW_FOREGROUND_TAB,
    WOD_NEW_BACKGROUND_TAB,
    WOD_NEW_POPUP,
    WOD_NEW_WINDOW,
};

struct CefPopupFeatures {
    int x = 0, xSet = 0, y = 0, ySet = 0, width = 0, widthSet = 0, height = 0, heightSet = 0;
};

// Identifies an item of a context menu. Items the page's menu has by default carry the runtime's ids
// (below MENU_ID_USER_FIRST); a program adds its own with ids it chooses.
enum cef_menu_id_t {
    MENU_ID_BACK = 100,
    MENU_ID_FORWARD = 101,
    MENU_ID_RELOAD = 102,
    MENU_ID_RELOAD_NOCACHE = 103,
    MENU_ID_STOPLOAD = 104,
    MENU_ID_UNDO = 110,
    MENU_ID_REDO = 111,
    MENU_ID_CUT = 112,
    MENU_ID_COPY = 113,
    MENU_ID_PASTE = 114,
    MENU_ID_DELETE = 115,
    MENU_ID_SELECT_ALL = 116,
    MENU_ID_FIND = 130,
    MENU_ID_PRINT = 131,
    MENU_ID_VIEW_SOURCE = 132,
    MENU_ID_SPELLCHECK_SUGGESTION_0 = 200,
    MENU_ID_NO_SPELLING_SUGGESTIONS = 205,
    MENU_ID_ADD_TO_DICTIONARY = 206,
    MENU_ID_USER_FIRST = 26500,
    MENU_ID_USER_LAST = 28500,
};

enum cef_menu_item_type_t {
    MENUITEMTYPE_NONE,
    MENUITEMTYPE_COMMAND,
    MENUITEMTYPE_CHECK,
    MENUITEMTYPE_RADIO,
    MENUITEMTYPE_SEPARATOR,
    MENUITEMTYPE_SUBMENU,
};

// The items of a context menu, in order.
class CefMenuModel : public virtual CefBaseRefCounted {
public:
    virtual bool Clear() = 0;
    virtual int GetCount() = 0;
    virtual bool AddSeparator() = 0;
    virtual bool AddItem(int command_id, const CefString& label) = 0;
    virtual bool InsertItemAt(int index, int command_id, const CefString& label) = 0;
    virtual bool Remove(int command_id) = 0;
    virtual bool RemoveAt(int index) = 0;
    // -1 when absent.
    virtual int GetIndexOf(int command_id) = 0;
    virtual int GetCommandIdAt(int index) = 0;
    virtual CefString GetLabel(int command_id) = 0;
    virtual CefString GetLabelAt(int index) = 0;
    virtual cef_menu_item_type_t GetTypeAt(int index) = 0;
};

enum cef_context_menu_type_flags_t {
    CM_TYPEFLAG_NONE = 0,
    CM_TYPEFLAG_PAGE = 1 << 0,
    CM_TYPEFLAG_FRAME = 1 << 1,
    CM_TYPEFLAG_LINK = 1 << 2,
    CM_TYPEFLAG_MEDIA = 1 << 3,
    CM_TYPEFLAG_SELECTION = 1 << 4,
    CM_TYPEFLAG_EDITABLE = 1 << 5,
};

// What was under the pointer when the menu was asked for.
class CefContextMenuParams : public virtual CefBaseRefCounted {
public:
    virtual int GetXCoord() = 0;
    virtual int GetYCoord() = 0;
    virtual int GetTypeFlags() = 0;
    virtual CefString GetLinkUrl() = 0;
    virtual CefString GetSourceUrl() = 0;
    virtual CefString GetPageUrl() = 0;
    virtual CefString GetFrameUrl() = 0;
    virtual CefString GetSelectionText() = 0;
    virtual bool IsEditable() = 0;
};

// Why a download ended before it was done (the runtime's values; those used here).
enum cef_download_interrupt_reason_t {
    CEF_DOWNLOAD_INTERRUPT_REASON_NONE = 0,
    // The file could not be made or written: the folder cannot be made, or an error not named below.
    CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED = 1,
    // No permission, or a read-only file system.
    CEF_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED = 2,
    CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE = 3,
    CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG = 5,
    CEF_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_LARGE = 6,
    CEF_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED = 20,
    // The reply ended before the length it announced.
    CEF_DOWNLOAD_INTERRUPT_REASON_SERVER_CONTENT_LENGTH_MISMATCH = 38,
    CEF_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED = 40,
};

// One download, as it stands when the handler is called. It ends one of three ways, each told by one last
// update: complete (the whole file is at its full path), cancelled (by the client: not continued, or
// Cancel) or interrupted (a fault: the file could not be written, the transfer broke off). A download that
// does not complete leaves no file of its own behind, and a file that was at its path before stays as it was.
class CefDownloadItem : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual bool IsInProgress() = 0;
    virtual bool IsComplete() = 0;
    virtual bool IsCanceled() = 0;
    virtual bool IsInterrupted() = 0;
    // Why it was interrupted, or USER_CANCELED once cancelled; NONE while it runs and once complete.
    virtual cef_download_interrupt_reason_t GetInterruptReason() = 0;
    // Bytes per second.
    virtual int64_t GetCurrentSpeed() = 0;
    // -1 when the total is unknown.
    virtual int GetPercentComplete() = 0;
    // The length the reply announced, which the file will have; 0 when unknown (none announced, or the
    // reply is encoded: its length is not the file's).
    virtual int64_t GetTotalBytes() = 0;
    virtual int64_t GetReceivedBytes() = 0;
    // Where the file goes once complete (it is written beside it meanwhile); empty until chosen.
    virtual CefString GetFullPath() = 0;
    virtual uint32_t GetId() = 0;
    virtual CefString GetURL() = 0;
    virtual CefString GetOriginalUrl() = 0;
    virtual CefString GetSuggestedFileName() = 0;
    virtual CefString GetContentDisposition() = 0;
    virtual CefString GetMimeType() = 0;
};

class CefBeforeDownloadCallback : public virtual CefBaseRefCounted {
public:
    // Any thread, at most once. With show_dialog the save dialog proposes the path and decides. An empty
    // or relative path goes to the user's download folder, with the file name stripped of folder
    // separators and ".."; an absolute path is used as given. Never calling it cancels the download.
    virtual void Continue(const CefString& download_path, bool show_dialog) = 0;
};

class CefDownloadItemCallback : public virtual CefBaseRefCounted {
public:
    virtual void Cancel() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
};

enum cef_drag_operations_mask_t {
    DRAG_OPERATION_NONE = 0,
    DRAG_OPERATION_COPY = 1,
    DRAG_OPERATION_LINK = 2,
    DRAG_OPERATION_GENERIC = 4,
    DRAG_OPERATION_PRIVATE = 8,
    DRAG_OPERATION_MOVE = 16,
    DRAG_OPERATION_DELETE = 32,
    DRAG_OPERATION_EVERY = 0x7fffffff,
};

class CefDragData : public virtual CefBaseRefCounted {
public:
    virtual bool IsLink() = 0;
    virtual bool IsFragment() = 0;
    virtual bool IsFile() = 0;
    virtual CefString GetLinkURL() = 0;
    virtual CefString GetFragmentText() = 0;
    virtual CefString GetFileName() = 0;
    virtual bool GetFileNames(std::vector<CefString>& names) = 0;
};

// The certificate of a failed TLS connection (details are not exposed here).
class CefSSLInfo : public virtual CefBaseRefCounted {};

class CefRequestCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(bool allow) = 0;
    virtual void Cancel() = 0;
};

// ----- handlers -----

class CefClient;

class CefDisplayHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnAddressChange(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                 const CefString& /*url*/) {}
    virtual void OnTitleChange(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*title*/) {}
};

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
public:
    // A page asks for a new window. True cancels it; false opens it as a pop-up browser of the client
    // (the same one; windowInfo and settings are for information).
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                               const CefString& /*target_url*/, const CefString& /*target_frame_name*/,
                               cef_window_open_disposition_t /*target_disposition*/, bool /*user_gesture*/,
                               const CefPopupFeatures& /*popupFeatures*/, CefWindowInfo& /*windowInfo*/,
                               CefRefPtr<CefClient>& /*client*/, CefBrowserSettings& /*settings*/,
                               bool* /*no_javascript_access*/) {
        return false;
    }
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}
    // First step of closing; true means the program closes the window itself (the view goes anyway).
    virtual bool DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {}
};

class CefLoadHandler : public virtual CefBaseRefCounted {
public:
    using ErrorCode = cef_errorcode_t;
    // Loading started or stopped, or back or forward changed.
    virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> /*browser*/, bool /*isLoading*/,
                                      bool /*canGoBack*/, bool /*canGoForward*/) {}
    virtual void OnLoadStart(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/) {}
    virtual void OnLoadEnd(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                           int /*httpStatusCode*/) {}
    // Main-frame failures only.
    virtual void OnLoadError(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                             ErrorCode /*errorCode*/, const CefString& /*errorText*/,
                             const CefString& /*failedUrl*/) {}
};

class CefDownloadHandler : public virtual CefBaseRefCounted {
public:
    // Decide where the download goes (callback->Continue); not continuing cancels it.
    virtual void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                                  const CefString& suggested_name,
                                  CefRefPtr<CefBeforeDownloadCallback> callback) = 0;
    virtual void OnDownloadUpdated(CefRefPtr<CefBrowser> /*browser*/,
                                   CefRefPtr<CefDownloadItem> /*download_item*/,
                                   CefRefPtr<CefDownloadItemCallback> /*callback*/) {}
};

class CefContextMenuHandler : public virtual CefBaseRefCounted {
public:
    // The model holds the page's default items; items added here are shown too, and choosing one calls
    // OnContextMenuCommand.
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                     CefRefPtr<CefContextMenuParams> /*params*/,
                                     CefRefPtr<CefMenuModel> /*model*/) {}
    virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                      CefRefPtr<CefContextMenuParams> /*params*/, int /*command_id*/,
                                      int /*event_flags*/) {
        return false;
    }
    virtual void OnContextMenuDismissed(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/) {}
};

class CefRequestHandler : public virtual CefBaseRefCounted {
public:
    // Before every navigation, synchronously; true cancels it (the frame then gets OnLoadError with
    // ERR_ABORTED). Navigations the runtime starts (first load, LoadURL, LoadString, history, reload)
    // pass the main frame; those a page starts pass an unknown frame (IsValid and IsMain false), since
    // WebKit does not say which frame navigates.
    virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                CefRefPtr<CefRequest> /*request*/, bool /*is_redirect*/) {
        return false;
    }
    // IO thread: every request of a registered custom scheme (never http or https). Null: the request
    // fails with ERR_UNKNOWN_URL_SCHEME.
    virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> /*browser*/,
                                                             CefRefPtr<CefFrame> /*frame*/,
                                                             CefRefPtr<CefRequest> /*request*/) {
        return nullptr;
    }
    // The server asks for credentials; false refuses.
    virtual bool GetAuthCredentials(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                    bool /*isProxy*/, const CefString& /*host*/, int /*port*/,
                                    const CefString& /*realm*/, const CefString& /*scheme*/,
                                    CefRefPtr<CefAuthCallback> /*callback*/) {
        return false;
    }
    // A main-frame TLS failure; true with callback->Continue(true) would load anyway. False cancels
    // (the frame then gets OnLoadError with the certificate error).
    virtual bool OnCertificateError(CefRefPtr<CefBrowser> /*browser*/, cef_errorcode_t /*cert_error*/,
                                    const CefString& /*request_url*/, CefRefPtr<CefSSLInfo> /*ssl_info*/,
                                    CefRefPtr<CefRequestCallback> /*callback*/) {
        return false;
    }
    // The view's web process ended; the view stays blank until its next load.
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> /*browser*/,
                                           cef_termination_status_t /*status*/) {}
};

class CefKeyboardHandler : public virtual CefBaseRefCounted {
public:
    // Before the page sees the key; true keeps it from the page.
    virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> /*browser*/, const CefKeyEvent& /*event*/,
                               CefEventHandle /*os_event*/, bool* /*is_keyboard_shortcut*/) {
        return false;
    }
    virtual bool OnKeyEvent(CefRefPtr<CefBrowser> /*browser*/, const CefKeyEvent& /*event*/,
                            CefEventHandle /*os_event*/) {
        return false;
    }
};

class CefDragHandler : public virtual CefBaseRefCounted {
public:
    using DragOperationsMask = cef_drag_operations_mask_t;
    // Once per drag entering the view; true refuses the drop.
    virtual bool OnDragEnter(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDragData> /*dragData*/,
                             DragOperationsMask /*mask*/) {
        return false;
    }
};

class CefFocusHandler : public virtual CefBaseRefCounted {
public:
    enum FocusSource { FOCUS_SOURCE_NAVIGATION, FOCUS_SOURCE_SYSTEM };
    virtual void OnTakeFocus(CefRefPtr<CefBrowser> /*browser*/, bool /*next*/) {}
    virtual bool OnSetFocus(CefRefPtr<CefBrowser> /*browser*/, FocusSource /*source*/) { return false; }
    virtual void OnGotFocus(CefRefPtr<CefBrowser> /*browser*/) {}
};

// Handlers the runtime never asks for here (their defaults apply).
class CefDialogHandler : public virtual CefBaseRefCounted {};
class CefFindHandler : public virtual CefBaseRefCounted {};
class CefJSDialogHandler : public virtual CefBaseRefCounted {};
class CefRenderHandler : public virtual CefBaseRefCounted {};

class CefClient : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
    virtual CefRefPtr<CefDialogHandler> GetDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
    virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
    virtual CefRefPtr<CefFindHandler> GetFindHandler() { return nullptr; }
    // Asked when the view takes the keyboard focus and on every button press in it.
    virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
    virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
    // Never called: no process sends messages here.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/,
                                          cef_process_id_t /*source_process*/,
                                          CefRefPtr<CefProcessMessage> /*message*/) {
        return false;
    }
};
