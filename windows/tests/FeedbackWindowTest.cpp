// The feedback window against the test gateway, headless: the send button's state, the contact as phone
// or e-mail in the decoded request, success (toast and close), failure (the service's text) and a window
// closed before its answer.
#include "FeedbackWindow.h"
#include "SettingPageTesting.h"
#include "UserLoginGatuHandler.h"

namespace setting_test {
namespace {

// Runs the feedback form against a test gateway and checks what the user sees and what the service
// receives. The sending tests open the form, type into its two edits, click send, then pump the
// main thread until the gateway has recorded the call or the form has changed. A fault or
// responder has to be set on the gateway before the click, because it decides the answer. The last
// test instead opens the form through the settings page, where it runs in a modal loop.
const std::string kFeedbackApi = "gatu.ruvarira.corvo.feedback.sendfeedback";

class FeedbackWindowTest : public SettingPageTest {
public:
    void TearDown() override {
        // The handle goes first, while the object can still take its final messages; then what is
        // queued runs, and only then is the object freed. The modal test never fills window, hence
        // the null test.
        if (window && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
        drainMainThread();
        window.reset();
        SettingPageTest::TearDown();
    }
    void openFeedback() {
        window = std::make_unique<FeedbackWindow>();
        ASSERT_TRUE(window->Create(home.window, L"CorvoFeedbackWindow", 0x96C80000, 0x100, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT));
        hwnd = window->GetHWND();
        ::ShowWindow(hwnd, SW_SHOW);
        settle();
    }
    void type(const wchar_t* edit, const std::wstring& text) {
        auto* c = find(edit);
        ASSERT_NE(c, nullptr);
        c->SetText(text.c_str());
        // The edits tell their owner of every change.
        c->GetManager()->SendNotify(c, L"textchanged");
        settle();
    }
    bool sendEnabled() { return find(L"send_feedback")->IsEnabled(); }
    std::vector<testsupport::GatewayCall> feedbackCalls() {
        std::vector<testsupport::GatewayCall> out;
        for (const auto& call : gateway.calls())
            if (call.api == kFeedbackApi) out.push_back(call);
        return out;
    }

    std::unique_ptr<FeedbackWindow> window;
};

TEST_F(FeedbackWindowTest, TheSendButtonNeedsBothTexts) {
    openFeedback();
    EXPECT_TRUE(selected(L"recommendations_feedback")) << "category 1 at first";
    EXPECT_FALSE(sendEnabled());
    EXPECT_EQ(find(L"send_feedback")->GetBkColor(), FeedbackWindow::kDisabledColor);
    // The steps build on one another: the contact typed in the second is cleared in the third and
    // typed again in the fourth, so the last has a contact without a question.
    const struct {
        const char* step;
        const wchar_t* edit;
        std::wstring text;
        bool enabled;
    } steps[] = {
        {"question only", L"questions_feedback", L"声音太小", false},
        {"both", L"mobile_email_feedback", L"13800138000", true},
        {"contact cleared", L"mobile_email_feedback", L"", false},
        {"contact again", L"mobile_email_feedback", L"a@b.c", true},
        {"question cleared", L"questions_feedback", L"", false},
    };
    for (const auto& s : steps) {
        type(s.edit, s.text);
        EXPECT_EQ(sendEnabled(), s.enabled) << s.step;
        EXPECT_EQ(find(L"send_feedback")->GetBkColor(),
                  s.enabled ? FeedbackWindow::kEnabledColor : FeedbackWindow::kDisabledColor)
            << s.step;
    }
    // The contact from the fourth step is still there, so the question alone enables the button,
    // and the category click must not change that.
    type(L"questions_feedback", L"again");
    click(L"VIP_feedback");
    EXPECT_TRUE(sendEnabled()) << "a category click with both texts";
    dui::testing::moveTo(hwnd, dui::testing::centerOf(find(L"send_feedback")));
    settle();
    EXPECT_EQ(find(L"send_feedback")->GetBkColor(), FeedbackWindow::kHotColor);
}

// Digits alone make a phone, whatever their number: "1" is sent as phone. One other character,
// such as the plus or the space, sends the text as email, and the field not used stays empty.
TEST_F(FeedbackWindowTest, TheRequestCarriesCategoryContentAndContact) {
    const struct {
        const char* name;
        const wchar_t* category;
        std::wstring contact;
        const char* code;
        std::string phone, email;
    } cases[] = {
        {"eleven digits", L"recommendations_feedback", L"13800138000", "1", "13800138000", ""},
        {"leading plus", L"musician_feedback", L"+8613800138000", "2", "", "+8613800138000"},
        {"letters", L"function_feedback", L"me@example.com", "3", "", "me@example.com"},
        {"digits and a space", L"VIP_feedback", L"138 0013", "4", "", "138 0013"},
        {"account", L"account_feedback", L"1", "5", "1", ""},
        {"others", L"others_feedback", L"x", "6", "", "x"},
    };
    // A refusal keeps the form open, so one form serves all the cases; the fault is injected again
    // after each answer.
    gateway.inject(kFeedbackApi, testsupport::GatewayFault::businessFailure("FAIL", "稍后再试"));
    openFeedback();
    size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        click(c.category);
        type(L"questions_feedback", L"歌词不同步");
        type(L"mobile_email_feedback", c.contact);
        click(L"send_feedback");
        ++sent;
        // Waiting for the exact count makes sure that back() below is this case's call and not the
        // previous one.
        ASSERT_TRUE(pumpUntil([&] { return feedbackCalls().size() == sent; }));
        const auto call = feedbackCalls().back();
        EXPECT_EQ(call.modelText("rawCategoryId"), c.code);
        EXPECT_EQ(call.modelText("content"), "歌词不同步");
        EXPECT_EQ(call.modelText("phone"), c.phone);
        EXPECT_EQ(call.modelText("email"), c.email);
        EXPECT_EQ(call.modelText("clientPlatform"), "10");
        ASSERT_TRUE(pumpUntil([&] { return textOf(L"feedback_error_tip_show") == L"稍后再试"; }));
        // Every case is refused with the same words: left in place, they would satisfy the next
        // case's wait before its own answer came.
        find(L"feedback_error_tip_show")->SetText(L"");
        gateway.inject(kFeedbackApi, testsupport::GatewayFault::businessFailure("FAIL", "稍后再试"));
    }
    EXPECT_TRUE(::IsWindow(hwnd)) << "failures keep the window open";
}

TEST_F(FeedbackWindowTest, AFailureWithoutTheServicesWordsStillSaysSo) {
    gateway.inject(kFeedbackApi, testsupport::GatewayFault::businessFailure("FAIL", ""));
    openFeedback();
    type(L"questions_feedback", L"歌词不同步");
    type(L"mobile_email_feedback", L"13800000000");
    click(L"send_feedback");
    ASSERT_TRUE(pumpUntil([&] { return !textOf(L"feedback_error_tip_show").empty(); }));
    EXPECT_EQ(textOf(L"feedback_error_tip_show"), L"接口请求出错！");
    EXPECT_TRUE(::IsWindow(hwnd));
}

TEST_F(FeedbackWindowTest, SuccessToastsAndCloses) {
    openFeedback();
    type(L"questions_feedback", L"很好用");
    type(L"mobile_email_feedback", L"13800138000");
    click(L"send_feedback");
    // No fault is set, so the gateway confirms and the form closes by itself; the toast is read
    // from home, which outlives the form.
    ASSERT_TRUE(pumpUntil([&] { return !::IsWindow(hwnd); }));
    EXPECT_EQ(home.takeToasts(), std::vector<std::wstring>{L"发送成功"});
}

// The answer, a confirmation (a plain message) or a refusal (a posted reply), arrives after the form has
// closed and its object is freed: nothing reaches it (AddressSanitizer), nothing is left (LeakSanitizer).
TEST_F(FeedbackWindowTest, ClosingBeforeTheAnswerLeaksNothing) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "confirmed");
        if (refused)
            gateway.setRefusingResponder(kFeedbackApi, [](const testsupport::GatewayCall&) {
                return testsupport::TestGateway::Refusal{"FAIL_BIZ", "稍后再试"};
            });
        // The stall holds the answer back until releaseStalls, which gives time to close and free
        // the form first.
        gateway.inject(kFeedbackApi, testsupport::GatewayFault::stall());
        // Both counts are taken anew in each round because the gateway keeps the calls of the
        // first.
        const size_t sent = feedbackCalls().size();
        const size_t requests = gateway.server().requests().size();
        openFeedback();
        type(L"questions_feedback", L"q");
        type(L"mobile_email_feedback", L"c");
        click(L"send_feedback");
        // The request has to be at the server before the form closes; the decoded call is awaited
        // only after the release.
        ASSERT_TRUE(pumpUntil([&] { return gateway.server().requests().size() > requests; }));
        click(L"feedback_close");
        ASSERT_TRUE(pumpUntil([&] { return !::IsWindow(hwnd); }));
        window.reset();
        gateway.releaseStalls();
        ASSERT_TRUE(pumpUntil([&] { return feedbackCalls().size() == sent + 1; }));
        ASSERT_TRUE(pumpUntil([] { return UserLoginGatuHandler::liveCount() == 0; }))
            << "the answer reaches its handler, which goes with it";
        drainMainThread();
        EXPECT_TRUE(home.takeToasts().empty());
    }
}

// Closes the feedback form from inside the page's modal loop once it shows.
void closeFeedbackWhenShown(HWND, UINT, UINT_PTR id, DWORD) {
    // A tick before the form exists finds nothing and leaves the timer running; the tick that
    // finds it posts the close and stops the timer.
    if (HWND form = dui::testing::findWindow(L"FeedbackWindow")) {
        ::PostMessageW(form, WM_CLOSE, 0, 0);
        ::KillTimer(nullptr, id);
    }
}

// The page opens the form modally with its page views: "feedback" coming from the settings' "about"
// block, then "setting" again once it has closed.
TEST_F(FeedbackWindowTest, ThePageRunsItModally) {
    deployment::setKeysForTests("12345678", network_test::kDeviceKey);
    deployment::setTrackingForTests("Secretabc", "h5.test");
    CVTracker::resetForTests();
    CVTracker::getInstance();
    // Clears what was recorded while the tracker started, so the checks below see only later
    // calls.
    standIns.reset();
    loadSettings();
    open();
    ::SetTimer(nullptr, 0, 20, closeFeedbackWhenShown);
    // The click returns only once the form has closed, so the timer must be set before it.
    click(L"feedback");
    EXPECT_EQ(helper().feedbackWindow(), nullptr) << "the modal run ended with the form";
    std::vector<std::string> pages, properties;
    for (const auto& call : standIns.trackingCalls()) {
        if (call.size() == 3 && call[0] == "pageAppear") pages.push_back(call[2]);
        if (call.size() == 3 && call[0] == "updatePageProperties") properties.push_back(call[2]);
    }
    EXPECT_EQ(pages, (std::vector<std::string>{"Page_Cvfeedback", "Page_Cvsetting"}));
    ASSERT_EQ(properties.size(), 2u);
    // Only the way into the form names where the visit came from, in pvk-url; the return to the
    // settings carries the page alone.
    EXPECT_EQ(properties[0], "pvk-cnt*F*q7zkd.feedback.0.0#L#pvk-url*F*q7zkd.setting.about.feedback#L#");
    EXPECT_EQ(properties[1], "pvk-cnt*F*q7zkd.setting.0.0#L#");
    deployment::resetTrackingForTests();
    CVTracker::resetForTests();
}

}  // namespace
}  // namespace setting_test
