// The taskbar list: made only for its own class and interface (and not while the switch says it fails),
// and the record of what it was asked, buttons copied as given.
#include <gtest/gtest.h>

#include <cwchar>

#include "WinTaskbar.h"

namespace {

// Checks how the taskbar list object is created through CoCreateInstance and what it records. A
// test creates the object, calls it, then reads calls() for the record and alive() for the objects
// not yet released. The record and the creation switch outlive a test, so the fixture resets them
// before and after each one.
class TaskbarList : public ::testing::Test {
protected:
    void SetUp() override { plat::taskbar::resetForTests(); }
    void TearDown() override { plat::taskbar::resetForTests(); }
};

}  // namespace

TEST_F(TaskbarList, IsMadeOnlyForItsClassAndInterface) {
    const GUID other = makeGuid(0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8});
    const struct {
        const char* label;
        CLSID clsid;
        IID iid;
        DWORD context;
        bool fails;
        HRESULT result;
    } cases[] = {
        {"the taskbar list", CLSID_TaskbarList, IID_ITaskbarList4, CLSCTX_INPROC_SERVER, false, S_OK},
        {"as IUnknown", CLSID_TaskbarList, IID_IUnknown, CLSCTX_INPROC_SERVER, false, S_OK},
        {"another class", other, IID_ITaskbarList4, CLSCTX_INPROC_SERVER, false, REGDB_E_CLASSNOTREG},
        {"another interface", CLSID_TaskbarList, other, CLSCTX_INPROC_SERVER, false, E_NOINTERFACE},
        {"out of process", CLSID_TaskbarList, IID_ITaskbarList4, 0x4, false, REGDB_E_CLASSNOTREG},
        {"switched to fail", CLSID_TaskbarList, IID_ITaskbarList4, CLSCTX_INPROC_SERVER, true,
         REGDB_E_CLASSNOTREG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Set for each case, false included, so that none inherits the switch from the one before.
        plat::taskbar::setCreationFails(c.fails);
        // Starts non-null so that a failed creation has to clear it, as COM asks of an output
        // pointer.
        void* made = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, c.iid, &made), c.result);
        EXPECT_EQ(made != nullptr, c.result == S_OK);
        if (made) static_cast<IUnknown*>(made)->Release();
        // Zero after the release, and equally after a refusal, which must leave no half-made
        // object behind.
        EXPECT_EQ(plat::taskbar::alive(), 0);
    }
}

TEST_F(TaskbarList, RecordsWhatItIsAskedWithTheButtonsAsGiven) {
    ITaskbarList4* list = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList4,
                               reinterpret_cast<void**>(&list)),
              S_OK);
    // Not a real window: the value is only recorded and compared.
    const HWND window = reinterpret_cast<HWND>(0x42);
    THUMBBUTTON buttons[2]{};
    buttons[0].dwMask = THB_ICON | THB_TOOLTIP;
    buttons[0].iId = 0;
    // The field holds 260 characters; copying at most 259 keeps the last one as terminator.
    std::wcsncpy(buttons[0].szTip, L"上一首", 259);
    buttons[1].dwMask = THB_TOOLTIP;
    buttons[1].iId = 1;
    std::wmemset(buttons[1].szTip, L'x', 260);  // a full field without its terminator
    EXPECT_EQ(list->HrInit(), S_OK);
    EXPECT_EQ(list->ThumbBarAddButtons(window, 2, buttons), S_OK);
    // Counts of 0 and 8 are refused. The array has two elements, so 8 must be turned down before
    // the buttons are read.
    EXPECT_EQ(list->ThumbBarUpdateButtons(window, 0, buttons), E_INVALIDARG);
    EXPECT_EQ(list->ThumbBarUpdateButtons(window, 8, buttons), E_INVALIDARG);
    EXPECT_EQ(list->SetThumbnailTooltip(window, L"t"), S_OK);
    const auto calls = plat::taskbar::calls();
    // Five calls were made, but the two refused updates leave no record.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].method, "HrInit");
    EXPECT_EQ(calls[1].method, "ThumbBarAddButtons");
    EXPECT_EQ(calls[1].window, window);
    ASSERT_EQ(calls[1].buttons.size(), 2u);
    EXPECT_EQ(calls[1].buttons[0].tip, L"上一首");
    // The mask names an icon, but the handle was left null by the zero initialisation.
    EXPECT_EQ(calls[1].buttons[0].iconFile, L"") << "no icon given";
    // The copy must stop at the field's end, since a search for the terminator would run past it.
    EXPECT_EQ(calls[1].buttons[1].tip, std::wstring(260, L'x'));
    EXPECT_EQ(calls[2].method, "SetThumbnailTooltip");
    EXPECT_EQ(plat::taskbar::alive(), 1);
    list->Release();
    EXPECT_EQ(plat::taskbar::alive(), 0);
}
