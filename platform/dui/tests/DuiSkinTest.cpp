// Reading skins: the gallery, missing and malformed files (told to the program's log), unknown elements,
// colour, size and image descriptor forms, and image paths that try to leave the resource folder.
#include <gtest/gtest.h>

#include "GalleryWindow.h"
#include "TestPaths.h"
#include "WinDebug.h"
#include "testing/DuiTesting.h"

using namespace DuiLib;

namespace {

// Members are destroyed in reverse order, so root goes before manager, which its controls were
// built against. Keep that declaration order.
class DuiSkin : public ::testing::Test {
protected:
    void SetUp() override {
        dui::test::GalleryWindow::UseGalleryResources();
        dui::testing::reset();
    }
    // gtest calls TearDown before it destroys the fixture, so messages still queued are handled
    // while manager and root exist.
    void TearDown() override { dui::testing::pump(); }
    // Builds from skin text or a file name. The returned pointer is borrowed: root owns the tree
    // until the next build or the end of the test. A failed build returns null and also drops the
    // tree built before.
    CControlUI* build(const std::wstring& xml, IDialogBuilderCallback* callback = nullptr) {
        CDialogBuilder builder;
        root.reset(builder.Create(xml.c_str(), nullptr, callback, &manager));
        return root.get();
    }
    CPaintManagerUI manager;
    std::unique_ptr<CControlUI> root;
};

class Factory : public IDialogBuilderCallback {
public:
    CControlUI* CreateControl(LPCTSTR name) override {
        // Compares without case, since the skin below spells the element MYBUTTON. Null for other
        // names tells the builder that this factory doesn't make them.
        if (wcscasecmp(name, L"MyButton") == 0) return new CButtonUI;
        return nullptr;
    }
};

}  // namespace

TEST_F(DuiSkin, TheGalleryBuildsEveryControlWithItsWindowAttributes) {
    dui::test::GalleryWindow window;
    ASSERT_NE(window.open(), nullptr);
    CPaintManagerUI& pm = window.GetPaintManager();
    EXPECT_EQ(pm.GetInitSize().cx, 800);
    EXPECT_EQ(pm.GetRoundCorner().cx, 8);
    EXPECT_EQ(pm.GetCaptionRect().bottom, 40);
    EXPECT_EQ(pm.GetSizeBox().left, 4);
    EXPECT_EQ(pm.GetMinInfo().cx, 400);
    RECT r;
    GetClientRect(window.GetHWND(), &r);
    // open() passes zero for width and height, so the 800 by 600 client area can't come from the
    // call itself; the width agrees with the init size checked above.
    EXPECT_EQ(r.right, 800);
    EXPECT_EQ(r.bottom, 600);
    const std::pair<const wchar_t*, const wchar_t*> classes[] = {
        {L"label", L"Label"},         {L"markup", L"Text"},
        {L"button", L"Button"},       {L"opt1", L"Option"},
        {L"check", L"CheckBox"},      {L"edit", L"Edit"},
        {L"rich", L"RichEdit"},       {L"slider", L"Slider"},
        {L"list", L"List"},           {L"row0", L"ListContainerElement"},
        {L"tabs", L"TabLayout"},      {L"child", L"ChildLayout"},
        {L"childlabel", L"Label"},    {L"anim", L"GifAnim"},
        {L"root", L"VerticalLayout"}, {L"caption", L"HorizontalLayout"}};
    for (auto [name, cls] : classes) {
        CControlUI* c = window.control(name);
        // Narrows one character at a time, which is enough for these plain ASCII names and gives
        // the failure message readable text.
        const std::string label(name, name + std::wcslen(name));
        // Stops at a missing control because the next line dereferences it.
        ASSERT_NE(c, nullptr) << label;
        EXPECT_STREQ(c->GetClass(), cls) << label;
    }
    EXPECT_EQ(pm.GetFontInfo(1)->bBold, true);
    EXPECT_GT(pm.GetDefaultFontInfo()->tm.tmHeight, 10);
    // The cast is unchecked; the loop above has already shown that this control reports the class
    // Button.
    EXPECT_EQ(static_cast<CButtonUI*>(window.control(L"button"))->GetHotTextColor(), 0xFFFF410Fu)
        << "<Default> attributes reach every button";
    EXPECT_TRUE(dui::testing::pumpUntil([&] { return window.count(L"windowinit") == 1; }));
    // The window object lives on the stack and deleteOnFinal stays false, so destroying the handle
    // leaves the object for the scope to clean up.
    DestroyWindow(window.GetHWND());
}

// A skin file that cannot be read is a problem the program's log hears of (its problem sink), with the
// file and why.
TEST_F(DuiSkin, MissingOrMalformedFilesGiveNoRootAndChangeNothing) {
    // Static so that the sink's lambda can reach it without a capture. It outlives one run of the
    // test, hence the clear() that follows.
    static std::vector<std::wstring> problems;
    problems.clear();
    plat::debug::setProblemSink([](const std::wstring& text) { problems.push_back(text); });
    // One file name, two broken XML texts and an empty string. All four must give no root, but
    // only the file name is expected to reach the sink, so one problem is counted below.
    const std::wstring cases[] = {L"xml\\no_such_file.xml", L"<Window><VerticalLayout></Window>", L"<Window",
                                  L""};
    for (const auto& xml : cases) {
        const SIZE before = manager.GetInitSize();
        EXPECT_EQ(build(xml), nullptr) << xml.size();
        EXPECT_EQ(manager.GetInitSize().cx, before.cx);
    }
    // Removed before the assertions: a failing ASSERT returns at once and would otherwise leave
    // the sink installed for later tests.
    plat::debug::setProblemSink(nullptr);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].find(L"dui: skin not read: "), 0u);
    // The skin was asked for with a backslash; the report names it with a forward slash.
    EXPECT_NE(problems[0].find(L"xml/no_such_file.xml: File was not found"), std::wstring::npos);
}

TEST_F(DuiSkin, UnknownElementsGoToTheCallbackElseAreSkippedWithALogLine) {
    plat::debug::startCapture();
    Factory factory;
    CControlUI* r = build(
        L"<Window><VerticalLayout><MYBUTTON name='mine'/><Gizmo name='g'><Label name='inside'/></Gizmo>"
        L"<label name='lower'/></VerticalLayout></Window>",
        &factory);
    ASSERT_NE(r, nullptr);
    auto* box = static_cast<CContainerUI*>(r);
    // Of three child elements two remain: MYBUTTON through the factory and the lower-case label.
    // Gizmo is dropped, and its inner Label isn't moved up to the parent.
    ASSERT_EQ(box->GetCount(), 2) << "the unknown element and its children are skipped";
    EXPECT_STREQ(box->GetItemAt(0)->GetClass(), L"Button");
    EXPECT_STREQ(box->GetItemAt(1)->GetClass(), L"Label") << "element names ignore case";
    EXPECT_TRUE(plat::debug::capturedContains("Gizmo"));
    plat::debug::stopCapture();
}

TEST_F(DuiSkin, ColourForms) {
    struct Case {
        const wchar_t* text;
        bool ok;
        DWORD value;
    } cases[] = {{L"#FF102030", true, 0xFF102030},
                 {L"0x80102030", true, 0x80102030},
                 {L"#102030", true, 0xFF102030},
                 {L"0XFFFFFFFF", true, 0xFFFFFFFF},
                 {L"#12345", false, 0},
                 {L"red", false, 0},
                 {L"#GG102030", false, 0},
                 {L"", false, 0}};
    for (const Case& c : cases) {
        // A marker value: when parsing fails, v must still be 7, so the output is written only on
        // success. Six digits get full alpha, so #102030 becomes 0xFF102030.
        DWORD v = 7;
        EXPECT_EQ(ParseColor(c.text, &v), c.ok) << std::string(c.text, c.text + std::wcslen(c.text));
        EXPECT_EQ(v, c.ok ? c.value : 7u);
    }
    CControlUI control;
    control.SetAttribute(L"bkcolor", L"#FF00FF00");
    control.SetAttribute(L"bkcolor", L"nonsense");
    EXPECT_EQ(control.GetBkColor(), 0xFF00FF00u) << "a bad value is ignored";
}

TEST_F(DuiSkin, SizeAndRectForms) {
    struct Case {
        const wchar_t* width;
        int fixed;
        int percent;
    } cases[] = {{L"120", 120, 0}, {L"40%", 0, 40}, {L" 7 ", 7, 0}, {L"-3", 99, 0}, {L"abc", 99, 0}};
    for (const Case& c : cases) {
        // A new control for each case, so the percentage set by "40%" can't carry over. The
        // starting width 99 shows whether a text was refused: "-3" and "abc" leave it, while "40%"
        // puts the fixed width to 0 and the percentage to 40.
        CControlUI control;
        control.SetFixedWidth(99);
        control.SetAttribute(L"width", c.width);
        const std::string name(c.width, c.width + std::wcslen(c.width));
        EXPECT_EQ(control.GetFixedWidth(), c.fixed) << name;
        EXPECT_EQ(control.GetWidthPercent(), c.percent) << name;
    }
    CControlUI control;
    // Spaces around the numbers are accepted, and unlike a width a padding may be negative.
    control.SetAttribute(L"padding", L"-2, 3 ,4,5");
    EXPECT_EQ(control.GetPadding().left, -2);
    // Had the first number been applied before the count was checked, left would now be 1 instead
    // of -2.
    control.SetAttribute(L"padding", L"1,2,3");
    EXPECT_EQ(control.GetPadding().left, -2) << "three numbers are not a rectangle";
}

TEST_F(DuiSkin, ImageDescriptorForms) {
    // A text without file= is taken whole as the image name. Parts left out are expected as empty
    // rectangles, fade 255 and no hole.
    struct Case {
        const wchar_t* text;
        const wchar_t* file;
        RECT source;
        RECT corner;
        BYTE fade;
        bool hole;
    } cases[] = {
        {L"image\\a.png", L"image\\a.png", {}, {}, 255, false},
        {L"file='image\\a.png' source='0,0,24,24'", L"image\\a.png", {0, 0, 24, 24}, {}, 255, false},
        {L"file = 'b.png' source = '24,0,48,24'", L"b.png", {24, 0, 48, 24}, {}, 255, false},
        {L"file='c.png' corner='1,2,3,4' fade='128' hole='true'", L"c.png", {}, {1, 2, 3, 4}, 128, true},
        {L"file=\"d d.png\" xtiled='true'", L"d d.png", {}, {}, 255, false},
    };
    for (const Case& c : cases) {
        TDrawInfo info;
        info.sDrawString = c.text;
        info.Parse();
        EXPECT_EQ(info.sImageName, CDuiString(c.file)) << info.sDrawString.size();
        EXPECT_TRUE(EqualRect(&info.rcSource, &c.source));
        EXPECT_TRUE(EqualRect(&info.rcCorner, &c.corner));
        EXPECT_EQ(info.uFade, c.fade);
        EXPECT_EQ(info.bHole, c.hole);
    }
}

TEST_F(DuiSkin, ImagePathsStayInsideTheResourceFolder) {
    plat::debug::startCapture();
    // What counts is where a path ends, not whether it contains "..". The second case steps out of
    // image and back in, so it loads; the fourth climbs to the parent, enters gallery and leaves
    // it again, ending outside. The last three name places inside the folder but still give no
    // image.
    struct Case {
        const wchar_t* name;
        bool usable;
    } cases[] = {
        {L"image\\sprite.png", true},        {L"image/../image/sprite.png", true},
        {L"..\\CTestTestfile.cmake", false}, {L"image\\..\\..\\gallery\\..\\CTestTestfile.cmake", false},
        {L"image\\huge.png", false},         {L"image\\corrupt.png", false},
        {L"image\\missing.png", false}};
    for (const Case& c : cases)
        EXPECT_EQ(CRenderEngine::GetImage(c.name) != nullptr, c.usable)
            << std::string(c.name, c.name + std::wcslen(c.name));
    const std::wstring absolute = corvo::testpaths::binaryPathW(DUI_GALLERY_REL) + L"/image/thumb.png";
    EXPECT_NE(CRenderEngine::GetImage(absolute.c_str()), nullptr) << "an absolute path is taken as given";
    EXPECT_TRUE(plat::debug::capturedContains("outside the resource folder"));
    EXPECT_TRUE(plat::debug::capturedContains("huge.png"));
    plat::debug::stopCapture();
}
