// The taskbar list as a recorder: every object made by CoCreateInstance appends what it is asked to one
// process-wide record, under a lock (the shell calls it on the main thread; tests read it anywhere).
#include "WinTaskbar.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// State shared by all the lists. Created hands out the list numbers, while alive rises in
// CoCreateInstance and falls in the last Release, so the two part as soon as a list is let go.
struct Record {
    std::mutex lock;
    std::vector<plat::taskbar::Call> calls;
    int created = 0;
    int alive = 0;
    bool fails = false;
};

Record& record() {
    static auto* r = new Record;
    return *r;
}

bool sameGuid(const GUID& a, const GUID& b) { return std::memcmp(a.data(), b.data(), a.size()) == 0; }

class TaskbarListRecorder final : public ITaskbarList4 {
public:
    explicit TaskbarListRecorder(int number) : number_(number) {}

    // Only the two identifiers tested here are answered; success hands the caller a reference of
    // its own, and a refusal nulls the output.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (sameGuid(iid, IID_IUnknown) || sameGuid(iid, IID_ITaskbarList4)) {
            AddRef();
            *out = static_cast<ITaskbarList4*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        // The count is read once, from the atomic decrement, so exactly one thread sees zero and
        // destroys the object. The local copy is what can still be returned after the delete.
        const ULONG left = --references_;
        if (left == 0) {
            {
                std::lock_guard hold(record().lock);
                --record().alive;
            }
            delete this;
        }
        return left;
    }

    // This and the operations below all end in note, which gives the record its order across lists
    // and threads. Arguments other than the window and the buttons are dropped, and HrInit is
    // recorded with a null window.
    HRESULT HrInit() override { return note("HrInit"); }
    HRESULT AddTab(HWND window) override { return note("AddTab", window); }
    HRESULT DeleteTab(HWND window) override { return note("DeleteTab", window); }
    HRESULT ActivateTab(HWND window) override { return note("ActivateTab", window); }
    HRESULT SetActiveAlt(HWND window) override { return note("SetActiveAlt", window); }
    HRESULT MarkFullscreenWindow(HWND window, BOOL) override { return note("MarkFullscreenWindow", window); }
    HRESULT SetProgressValue(HWND window, uint64_t, uint64_t) override {
        return note("SetProgressValue", window);
    }
    HRESULT SetProgressState(HWND window, TBPFLAG) override { return note("SetProgressState", window); }
    HRESULT RegisterTab(HWND tab, HWND) override { return note("RegisterTab", tab); }
    HRESULT UnregisterTab(HWND tab) override { return note("UnregisterTab", tab); }
    HRESULT SetTabOrder(HWND tab, HWND) override { return note("SetTabOrder", tab); }
    HRESULT SetTabActive(HWND tab, HWND, DWORD) override { return note("SetTabActive", tab); }
    HRESULT ThumbBarAddButtons(HWND window, UINT count, THUMBBUTTON* buttons) override {
        return noteButtons("ThumbBarAddButtons", window, count, buttons);
    }
    HRESULT ThumbBarUpdateButtons(HWND window, UINT count, THUMBBUTTON* buttons) override {
        return noteButtons("ThumbBarUpdateButtons", window, count, buttons);
    }
    HRESULT ThumbBarSetImageList(HWND window, HIMAGELIST) override {
        return note("ThumbBarSetImageList", window);
    }
    HRESULT SetOverlayIcon(HWND window, HICON, const wchar_t*) override {
        return note("SetOverlayIcon", window);
    }
    HRESULT SetThumbnailTooltip(HWND window, const wchar_t*) override {
        return note("SetThumbnailTooltip", window);
    }
    HRESULT SetThumbnailClip(HWND window, RECT*) override { return note("SetThumbnailClip", window); }
    HRESULT SetTabProperties(HWND tab, STPFLAG) override { return note("SetTabProperties", tab); }

private:
    // Private, so that a list can't live on the stack or be deleted from outside: Release is the
    // way it ends.
    ~TaskbarListRecorder() = default;

    HRESULT note(const char* method, HWND window = nullptr, std::vector<plat::taskbar::Button> buttons = {}) {
        std::lock_guard hold(record().lock);
        record().calls.push_back({number_, method, window, std::move(buttons)});
        return S_OK;
    }
    // A refused call leaves no trace in the record: eight buttons return E_INVALIDARG and add
    // nothing. The copies are built before note takes the lock, so the icon lookup runs outside
    // it.
    HRESULT noteButtons(const char* method, HWND window, UINT count, THUMBBUTTON* buttons) {
        // The real list takes at most seven buttons.
        if (count == 0 || count > 7 || buttons == nullptr) return E_INVALIDARG;
        std::vector<plat::taskbar::Button> copies;
        for (UINT i = 0; i < count; ++i) {
            const THUMBBUTTON& b = buttons[i];
            // The icon and tip are read only when their mask bit is set, since the caller need not
            // have filled them otherwise. A mask of 0x4 copies the tip and leaves the icon file
            // empty. The length limit of 260 stops at the end of szTip when no terminator is
            // there.
            copies.push_back(
                {b.dwMask, b.iId, (b.dwMask & THB_ICON) ? iconFile(b.hIcon) : std::wstring(),
                 (b.dwMask & THB_TOOLTIP) ? std::wstring(b.szTip, wcsnlen(b.szTip, 260)) : std::wstring()});
        }
        return note(method, window, std::move(copies));
    }

    const int number_;
    // Starts at one, the reference that CoCreateInstance holds while it asks for the interface.
    std::atomic<ULONG> references_{1};
};

}  // namespace

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The context is tested as a bit, so in-process combined with other flags is accepted.
    if (!(context & CLSCTX_INPROC_SERVER) || !sameGuid(clsid, CLSID_TaskbarList)) return REGDB_E_CLASSNOTREG;
    int number;
    {
        std::lock_guard hold(record().lock);
        // Checked before counting, so a creation made to fail uses up no number and leaves alive
        // unchanged.
        if (record().fails) return REGDB_E_CLASSNOTREG;
        number = ++record().created;
        ++record().alive;
    }
    auto* list = new TaskbarListRecorder(number);
    const HRESULT result = list->QueryInterface(iid, out);
    // Drops the creation reference. If the interface was granted, the count goes 1, 2, 1 and the
    // caller owns the list; if not, it goes from 1 to 0 and the list deletes itself, though it
    // still counts as created.
    list->Release();
    return result;
}

namespace plat::taskbar {

// Returns a copy taken under the lock, so later calls on a list don't alter what the caller holds.
std::vector<Call> calls() {
    std::lock_guard hold(record().lock);
    return record().calls;
}

int created() {
    std::lock_guard hold(record().lock);
    return record().created;
}

int alive() {
    std::lock_guard hold(record().lock);
    return record().alive;
}

void setCreationFails(bool fails) {
    std::lock_guard hold(record().lock);
    record().fails = fails;
}

// Alive is kept on purpose out of the reset: lists still held will each subtract one when
// released, and a zeroed count would go negative.
void resetForTests() {
    std::lock_guard hold(record().lock);
    record().calls.clear();
    record().created = 0;
    record().fails = false;
}

}  // namespace plat::taskbar
