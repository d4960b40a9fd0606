// The purchase prompts: the QR code of a song's HTTPS buy page (the address, the picture's modules on
// screen, closing before it arrives), the member prompt's two kinds, and the library's error handler
// opening a prompt and returning once it closed.
#include <cairo.h>

#include "CefRuntimeHooks.h"
#include "LoginPages.h"
#include "MusicErrorHandler.h"
#include "PurchaseWindows.h"
#include "QrCodeService.h"
#include "SearchTesting.h"
#include "UrlCodec.h"

namespace search_test {
namespace {

// Edge of one QR module in image pixels. The fixture's service draws with it and the on-screen
// comparison samples with it, so both must use this one value: were they to differ, the samples
// would fall on the wrong modules.
constexpr int kModulePixels = 4;

// Adds no behaviour of its own: the constructor taking a song id is inherited, so what the tests
// observe is PurchaseSongWindow itself.
class TestSongWindow : public PurchaseSongWindow {
public:
    using PurchaseSongWindow::PurchaseSongWindow;
};

// Holds one prompt at a time over the search fixture's owner window. A test builds the window,
// hands it to openPrompt and from then on reaches its controls by name through the prompt's
// handle.
class PurchaseWindowTest : public SearchTest {
protected:
    void SetUp() override {
        SearchTest::SetUp();
        loginpages::setHostsForTests("https://legal.corvo.invalid", qr.base());
        // The service answers over HTTPS with a certificate authority of its own, which has to be
        // accepted before a prompt asks for its picture.
        plat::cef::setExtraCaFile(qr.caFile());
    }
    void TearDown() override {
        // The prompt goes first, while the service, the hosts and the base fixture its queued work
        // may still use are in place.
        closePrompt();
        qr.stop();
        plat::cef::setExtraCaFile("");
        loginpages::resetHostsForTests();
        SearchTest::TearDown();
    }

    // Takes ownership of the window. A caller that needs the concrete type keeps a raw pointer
    // from before the move, good until promptWindow is reset.
    template <typename Window>
    void openPrompt(std::unique_ptr<Window> made, const wchar_t* title) {
        ASSERT_NE(made->Create(owner.GetHWND(), title, 0x96C80000, 0x100), nullptr);
        // The handle is kept apart from the object because tests go on asking IsWindow about it
        // after the prompt has closed itself.
        prompt = made->GetHWND();
        made->ShowWindow(true, true);
        promptWindow = std::move(made);
        plat::messages::pumpPending();
        // Rendering lays the controls out, so their positions are valid for clicks and pixel
        // checks.
        dui::testing::render(prompt);
    }
    // May be called again after a prompt has closed, or with none open: the window is destroyed
    // only if it still exists. Queued main-thread work runs before the object is released, so a
    // task that refers to it still finds it.
    void closePrompt() {
        if (promptWindow && ::IsWindow(prompt)) ::DestroyWindow(prompt);
        drainMainThread();
        promptWindow.reset();
    }
    DuiLib::CControlUI* find(const wchar_t* name) { return dui::testing::findControl(prompt, name); }
    void click(const wchar_t* name) {
        DuiLib::CControlUI* c = find(name);
        // A missing control ends this helper only; the test itself carries on without the click.
        ASSERT_NE(c, nullptr) << plat::wideToUtf8(name);
        dui::testing::render(prompt);
        dui::testing::click(prompt, dui::testing::centerOf(c));
        plat::messages::pumpPending();
    }

    testsupport::QrCodeService qr{kModulePixels};
    std::unique_ptr<DuiLib::WindowImplBase> promptWindow;
    HWND prompt = nullptr;
};

TEST_F(PurchaseWindowTest, TheQrAddressCarriesTheHttpsSongPageEncodedAndTheSizeOutside) {
    const std::string address = purchasepages::qrCodeAddress("123");
    const std::string prefix = qr.base() + "/qrcode?";
    // rfind from position 0 can match only at the start, so this checks that the address begins
    // with the prefix.
    ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
    std::map<std::string, std::string> query;
    parseQueryToMap(query, address.substr(prefix.size()), false);
    // Had the size been encoded along with the page, u would have swallowed it and one key would
    // remain. The count comes before the lookups because operator[] inserts an empty entry for an
    // absent key.
    EXPECT_EQ(query.size(), 2u) << "u and w only";
    const std::string page = urlDecode(query["u"]);
    EXPECT_EQ(page, qr.base() + "/song/123?ref=promotion");
    EXPECT_EQ(page.rfind("https://", 0), 0u);
    EXPECT_EQ(query["w"], "150");
    EXPECT_EQ(purchasepages::membershipAddress(), plat::utf8ToWide(qr.base() + "/vip"));
}

TEST_F(PurchaseWindowTest, ThePromptForASongShowsTheQrPictureOfItsPage) {
    auto made = std::make_unique<TestSongWindow>("123");
    TestSongWindow* window = made.get();
    openPrompt(std::move(made), L"PurchaseSongWindow");
    EXPECT_EQ(window->qrAddress(), purchasepages::qrCodeAddress("123"));
    DuiLib::CControlUI* label = find(L"qrcode_show_label");
    ASSERT_NE(label, nullptr);
    ASSERT_NE(find(L"closeWindow"), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return std::wstring(label->GetBkImage()).size() > 0; }))
        << "the picture arrives";
    const auto requests = qr.requests();
    // One request in all: opening and rendering the prompt did not fetch the picture twice.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].u, qr.base() + "/song/123?ref=promotion");
    EXPECT_EQ(requests[0].w, "150");
    const testsupport::QrPicture served = qr.pictureFor(requests[0].u);
    // An empty picture would run the loops below zero times and pass with no mismatches.
    ASSERT_GT(served.symbolWidth(), 0);
    const dui::testing::Image image = dui::testing::render(prompt);
    const RECT r = label->GetPos();
    // Label pixels per picture pixel, since the label may be drawn at another size than the
    // picture. With a 300-pixel picture in a 150-pixel label the scale is 0.5, and picture column
    // 102 is read 51 pixels right of the label's edge.
    const double scaleX = double(r.right - r.left) / served.pixelSize();
    const double scaleY = double(r.bottom - r.top) / served.pixelSize();
    // The modules table starts inside the white border, so the border's width in pixels is added
    // to each coordinate.
    const int origin = testsupport::QrPicture::kQuietZone * kModulePixels;
    int mismatches = 0;
    for (int y = 0; y < served.symbolWidth(); ++y)
        for (int x = 0; x < served.symbolWidth(); ++x) {
            // Samples the middle of a module, where scaling blends in least of its neighbours:
            // column 3 lies at origin + 3.5 * 4, which is origin + 14.
            const double cx = origin + (x + 0.5) * kModulePixels, cy = origin + (y + 0.5) * kModulePixels;
            const uint32_t rgb = image.rgb(r.left + int(cx * scaleX), r.top + int(cy * scaleY));
            // One colour channel is enough to tell black from white. Below 128 counts as dark, and
            // a set entry in modules, indexed row first, means dark.
            mismatches += ((rgb & 0xFF) < 128) != served.modules[y][x];
        }
    EXPECT_EQ(mismatches, 0) << "the modules on screen are the served ones";
    click(L"qrcode_show_label");
    EXPECT_TRUE(::IsWindow(prompt)) << "only the close button closes it";
    click(L"closeWindow");
    EXPECT_TRUE(pumpUntil([&] { return !::IsWindow(prompt); }));
}

TEST_F(PurchaseWindowTest, ClosingBeforeThePictureArrivesDropsIt) {
    // Set before the prompt opens, so the answer cannot overtake the close.
    qr.hold();
    openPrompt(std::make_unique<TestSongWindow>("456"), L"PurchaseSongWindow");
    // Without this wait the prompt could close before asking, and no answer would be under way to
    // drop.
    ASSERT_TRUE(pumpUntil([&] { return qr.server().requestCount() >= 1; })) << "the picture is asked for";
    click(L"closeWindow");
    ASSERT_TRUE(pumpUntil([&] { return !::IsWindow(prompt); }));
    // The object goes as well as its window, so the late answer meets neither.
    promptWindow.reset();
    qr.release();
    // Whatever was on its way is delivered to nothing.
    pumpUntil([] { return false; }, 500ms);
    drainMainThread();
    // The abandoned picture was not asked for a second time.
    EXPECT_EQ(qr.requests().size(), 1u);
}

TEST_F(PurchaseWindowTest, TheMemberPromptsTwoKinds) {
    const struct {
        int kind;
        const wchar_t* tip;
        int width;
        const wchar_t* button;
        bool buttonCloses;
    } kinds[] = {{0, L"该资源仅限会员下载，点击开通", 230, L"开通会员", false},
                 {1, L"应版权方要求，暂不提供下载服务", 250, L"我知道了", true}};
    // Two kinds times three buttons gives six prompts, each a fresh window because most presses
    // close it.
    for (const auto& k : kinds) {
        for (const wchar_t* press : {L"bugVip", L"cancle", L"closeWindow"}) {
            // Clears the launches recorded in the previous round, so the counts below belong to
            // this press alone. Launching is then disabled again, while attempts are still
            // recorded.
            plat::shell::resetForTests();
            plat::shell::setLaunchDisabled(true);
            auto made = std::make_unique<PurchaseVIPWindow>();
            PurchaseVIPWindow* window = made.get();
            openPrompt(std::move(made), L"PurchaseVIPWindow");
            window->setType(k.kind);
            const std::string name = std::to_string(k.kind) + " " + plat::wideToUtf8(press);
            EXPECT_EQ(std::wstring(find(L"vipneed_pic_tip")->GetText()), k.tip) << name;
            EXPECT_EQ(find(L"vipneed_pic_tip")->GetFixedWidth(), k.width) << name;
            EXPECT_EQ(std::wstring(find(L"bugVip")->GetText()), k.button) << name;
            click(press);
            // Only the main button of kind 0 leaves the prompt open: there the name matches and
            // buttonCloses is false. The other five combinations close it.
            const bool closes = std::wstring(press) != L"bugVip" || k.buttonCloses;
            if (closes)
                EXPECT_TRUE(pumpUntil([&] { return !::IsWindow(prompt); })) << name;
            else
                EXPECT_TRUE(::IsWindow(prompt)) << name << " stays";
            const auto opened = plat::shell::executions();
            if (std::wstring(press) == L"bugVip" && k.kind == 0) {
                ASSERT_EQ(opened.size(), 1u) << name;
                EXPECT_EQ(opened[0].verb, L"open");
                EXPECT_EQ(opened[0].file, plat::utf8ToWide(qr.base() + "/vip"));
                EXPECT_EQ(opened[0].showCommand, SW_SHOWNORMAL);
            } else {
                EXPECT_TRUE(opened.empty()) << name;
            }
            // Destroys the prompt that stayed open, and releases the object of one that closed
            // itself, before the next is made.
            closePrompt();
        }
    }
    // Another kind keeps the skin's texts.
    auto made = std::make_unique<PurchaseVIPWindow>();
    PurchaseVIPWindow* window = made.get();
    openPrompt(std::move(made), L"PurchaseVIPWindow");
    const std::wstring before = find(L"vipneed_pic_tip")->GetText().GetData();
    window->setType(7);
    EXPECT_EQ(std::wstring(find(L"vipneed_pic_tip")->GetText()), before);
    click(L"bugVip");
    EXPECT_TRUE(pumpUntil([&] { return !::IsWindow(prompt); })) << "any kind but 0 closes on the main button";
}

TEST_F(PurchaseWindowTest, PostedPromptsOpenOnTheMainThreadAndTheLibrarysSongPromptToo) {
    PurchasePromptWindows prompts;
    // Registers a local object, so it is unregistered at the end of the test before going out of
    // scope.
    setPurchasePrompts(&prompts);
    const struct {
        const char* name;
        std::function<void()> open;
        const wchar_t* cls;
        const wchar_t* title;
        const wchar_t* close;
    } cases[] = {
        {"posted song prompt", [] { PurchaseSongWindow::show("77"); }, L"PurchaseSongWindow",
         L"PurchaseSongWindow", L"closeWindow"},
        {"posted member prompt", [] { PurchaseVIPWindow::show(); }, L"PurchaseVipWindow",
         L"PurchaseVIPWindow", L"cancle"},
        {"the library's song prompt",
         [] { (new MusicErrorHandler("78"))->onError(0, 0, CVMusicOperationHandler::kNoRightRole4); },
         L"PurchaseSongWindow", L"PurchaseSongWindow", L"closeWindow"},
    };
    // Each case queues a watcher, opens its prompt, and waits until the watcher has closed it.
    for (const auto& c : cases) {
        std::wstring title;
        std::string asked;
        bool closed = false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Reposts itself until there is something to close. It captures this round's locals by
        // reference, itself included, so the round must not end while a copy is queued; after the
        // click it posts no more.
        std::function<void()> watch = [&] {
            HWND found = dui::testing::findWindow(c.cls);
            if (found == nullptr) {
                runOnThread(mainThreadId(), watch);
                return;
            }
            // A song prompt closes once its picture is shown (or after a bound).
            DuiLib::CControlUI* picture = dui::testing::findControl(found, L"qrcode_show_label");
            // The member prompt has no such label, so the pointer is null and it is closed at
            // once.
            if (picture != nullptr && std::wstring(picture->GetBkImage()).empty() &&
                std::chrono::steady_clock::now() < deadline) {
                runOnThread(mainThreadId(), watch);
                return;
            }
            wchar_t text[64] = {};
            ::GetWindowTextW(found, text, 64);
            title = text;
            dui::testing::render(found);
            dui::testing::click(found, dui::testing::centerOf(dui::testing::findControl(found, c.close)));
            closed = true;
        };
        // Queued before the prompt is opened, because opening may run a message loop that returns
        // only after the close.
        runOnThread(mainThreadId(), watch);
        c.open();
        // Both conditions are needed: no window is found before the prompt appears either, so its
        // absence alone would prove nothing.
        ASSERT_TRUE(pumpUntil([&] { return closed && dui::testing::findWindow(c.cls) == nullptr; }))
            << c.name;
        EXPECT_EQ(title, c.title) << c.name;
    }
    drainMainThread();
    // Each song prompt asked for its own song's page.
    std::vector<std::string> pages;
    // Collected from all rounds and searched by value, so the order of arrival does not matter.
    for (const auto& request : qr.requests()) pages.push_back(request.u);
    for (const char* id : {"77", "78"})
        EXPECT_NE(std::find(pages.begin(), pages.end(), qr.base() + "/song/" + id + "?ref=promotion"),
                  pages.end())
            << id;
    setPurchasePrompts(nullptr);
}

TEST_F(PurchaseWindowTest, TheLibrarysErrorHandlerOpensTheMemberPromptAndReturnsWhenItCloses) {
    PurchasePromptWindows prompts;
    setPurchasePrompts(&prompts);
    // While the prompt runs its own loop: read it, then cancel it.
    std::wstring shownTip, title;
    bool ownerDisabled = false;
    // Runs inside the prompt's own loop, so it only records what it sees; the expectations follow
    // once onError has returned.
    std::function<void()> watch = [&] {
        HWND found = dui::testing::findWindow(L"PurchaseVipWindow");
        if (found == nullptr) {
            runOnThread(mainThreadId(), watch);
            return;
        }
        dui::testing::render(found);
        shownTip = dui::testing::findControl(found, L"vipneed_pic_tip")->GetText().GetData();
        wchar_t text[64] = {};
        ::GetWindowTextW(found, text, 64);
        title = text;
        // Must be read before the click, since the owner is enabled again by the time the call
        // returns.
        ownerDisabled = !::IsWindowEnabled(owner.GetHWND());
        dui::testing::click(found, dui::testing::centerOf(dui::testing::findControl(found, L"cancle")));
    };
    // onError does not return until the prompt closes, so the watcher that closes it has to be in
    // the queue already.
    runOnThread(mainThreadId(), watch);
    (new MusicErrorHandler("123"))->onError(0, 0, CVMusicOperationHandler::kNoRightRole3);
    EXPECT_EQ(shownTip, L"该资源仅限会员下载，点击开通") << "kind 0";
    EXPECT_EQ(title, L"PurchaseVIPWindow");
    EXPECT_TRUE(ownerDisabled) << "modal over the main window";
    // Checked with no pumping in between: the window is gone by the time onError returns, not at
    // some later message.
    EXPECT_EQ(dui::testing::findWindow(L"PurchaseVipWindow"), nullptr) << "destroyed when its loop returned";
    EXPECT_TRUE(::IsWindowEnabled(owner.GetHWND()));
    setPurchasePrompts(nullptr);
}

}  // namespace
}  // namespace search_test
