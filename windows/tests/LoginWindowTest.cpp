// The sign-in window, headless, against the test gateway: the skin, each way in end to end (password,
// SMS code, registration from both entries), the button states and countdown, the first-run hints, the
// links, the country choice, and the failure table.
#include <cairo.h>

#include "LoginWindowTesting.h"
#include "Md5Hash.h"
#include "TestPaths.h"

namespace login_test {
namespace {

// ---- the skin ----

TEST_F(LoginWindowTest, TheSkinHasEveryNamedControlWithItsClassAndEveryImageExists) {
    open();
    // Each group pairs a DuiLib class name with the controls that must have it. The last group has
    // no class, so its pages and containers are only checked to exist.
    const struct {
        const wchar_t* cls;
        std::vector<const wchar_t*> names;
    } groups[] = {
        {L"Edit",
         {L"username", L"userpassword", L"mobile_num", L"smscode", L"new_user_mobile_num",
          L"new_user_smscode", L"login_unregister_smscode", L"register_password",
          L"register_retry_password"}},
        {L"CheckBox", {L"select", L"login_unregister_select"}},
        {L"Button",
         {L"account_login",
          L"num_login",
          L"next_tep",
          L"login_unregister_next_tep",
          L"register_free",
          L"sendsmscode",
          L"new_user_sendsmscode",
          L"login_unregister_sendsmscode",
          L"change_login_way",
          L"mobile_country_code",
          L"new_user_country_code",
          L"close",
          L"choose_account",
          L"choose_mobile",
          L"register",
          L"return_pic",
          L"return_btn",
          L"complete_return_btn",
          L"complete_return_pic",
          L"login_unregister_return_pic",
          L"login_unregister_return_btn",
          L"agree_service",
          L"agree_private",
          L"login_unregister_agree_service",
          L"login_unregister_agree_private",
          L"password",
          L"update_code",
          L"login_code_return_pic",
          L"login_code_return_btn"}},
        {L"Label",
         {L"account_show_tip", L"num_show_tip", L"new_user_register_show_tip", L"login_register_show_tip",
          L"complete_register_set_password_show_tip", L"phone_num", L"mobile_account_tip", L"check_code_tip",
          L"code_tip_show", L"scan_success", L"login_scode_normal", L"code_tip", L"sucess_tip"}},
        {nullptr,
         {L"account_page", L"mobile_page", L"login_by_username_num_page", L"new_user_register_page",
          L"login_unregister_page", L"login_code_page", L"password_set_page", L"login_manal_page",
          L"login_code", L"login_sucess_pic", L"login_code_return", L"code_fail_show"}},
    };
    // Counts the names actually visited, so that a row dropped from the table fails the test. The
    // groups hold 9, 2, 29, 13 and 12 names, 65 in all; a control added to the table needs the sum
    // below raised too.
    int named = 0;
    for (const auto& group : groups)
        for (const wchar_t* name : group.names) {
            DuiLib::CControlUI* c = find(name);
            // An assertion rather than an expectation: it ends the test here, before the null
            // pointer is used to read the class.
            ASSERT_NE(c, nullptr) << plat::wideToUtf8(name);
            if (group.cls) {
                EXPECT_STREQ(c->GetClass(), group.cls) << plat::wideToUtf8(name);
            }
            ++named;
        }
    EXPECT_EQ(named, 47 + 18);
    // A field in password mode shows its text masked, so each of the three password fields must
    // have it set in the skin. The cast relies on these names being listed as Edit above.
    for (const wchar_t* name : {L"userpassword", L"register_password", L"register_retry_password"})
        EXPECT_TRUE(static_cast<DuiLib::CEditUI*>(find(name))->IsPasswordMode()) << plat::wideToUtf8(name);
    // The window starts on the QR page with the manual forms hidden, which is why the form tests
    // call showManualPage() right after open().
    EXPECT_TRUE(visible(L"login_code_page"));
    EXPECT_FALSE(visible(L"login_manal_page"));
    // Every image the skin or the window names.
    for (const char* image :
         {"image/login/login_shadow.png", "image/login/login_qrcode.png", "image/login/login_manual.png",
          "image/login/scan_success.png", "image/login/tip_bg.png", "image/login/num_shadow.png"}) {
        const std::string path = corvo::testpaths::binaryPath(CORVO_RES_REL) + "/" + image;
        // Cairo reports a missing or broken file through the surface's status and still returns a
        // surface object, so the destroy below is right in both cases.
        cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
        EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS) << path;
        if (std::string(image).find("login_qrcode") != std::string::npos ||
            std::string(image).find("login_manual") != std::string::npos) {
            // The two switch pictures are strips of three 76-pixel sprites side by side, 3 x 76 =
            // 228. The source rectangles checked below cut them at 0, 76 and 152, so another width
            // would shift or clip a button state.
            EXPECT_EQ(cairo_image_surface_get_width(surface), 228) << path;
            EXPECT_EQ(cairo_image_surface_get_height(surface), 76) << path;
        }
        cairo_surface_destroy(surface);
    }
    // The switch's sprites, both ways.
    showManualPage();
    // The same control serves both pages and only its images change, so the pointer stays good
    // across the click. Each page shows the picture of the way it leads to: the QR strip on the
    // manual page, the manual strip on the QR page.
    auto* way = static_cast<DuiLib::CButtonUI*>(find(L"change_login_way"));
    EXPECT_EQ(std::wstring(way->GetNormalImage()),
              L"file='image\\login\\login_qrcode.png' source='0,0,76,76'");
    EXPECT_EQ(std::wstring(way->GetPushedImage()),
              L"file='image\\login\\login_qrcode.png' source='152,0,228,76'");
    click(L"change_login_way");
    EXPECT_EQ(std::wstring(way->GetHotImage()),
              L"file='image\\login\\login_manual.png' source='76,0,152,76'");
    EXPECT_TRUE(visible(L"login_code_page"));
}

// ---- password ----

TEST_F(LoginWindowTest, APasswordSignInSendsTheDigestStoresTheTokenAndRemembersTheAccount) {
    open();
    showManualPage();
    EXPECT_EQ(window->mode(), UserLoginWindow::Mode::Account);
    type(L"username", L"tester");
    type(L"userpassword", L"123456");
    enter();
    ASSERT_TRUE(waitClosed());
    expectSignedIn("at-login-3b8d20", "880001");
    const auto calls = callsOf(kLoginApi);
    // The count is checked before the element is used, and it also catches Enter submitting the
    // form twice.
    ASSERT_EQ(calls.size(), 1u) << "one submission, one request";
    EXPECT_EQ(calls[0].modelText("account"), "tester");
    // The request carries the digest of the typed password, not the text. The literal pins its
    // exact form, and the second sign-in below must produce the same one.
    EXPECT_EQ(calls[0].modelText("password"), "e14fcd72fc01736928c70c08a0328de5");
    // Only the name used for this way in is remembered: a password sign-in fills ACCOUNT and
    // leaves PHONENUM blank, an SMS sign-in does the reverse.
    EXPECT_EQ(IniStore::getInfoString("ACCOUNT", ""), "tester");
    EXPECT_EQ(IniStore::getInfoString("PHONENUM", ""), "");
    expectNoSecret({"at-login-3b8d20", "123456", "e14fcd72fc01736928c70c08a0328de5"});

    // A second window: the account is filled in, and the same password gives the same digest.
    closeWindow();
    // The second window has to start signed out and with no recorded results, or the first sign-in
    // would satisfy its checks. The gateway's call log is kept, so the next login request is
    // number two.
    account.setUserId("");
    context.results.clear();
    open();
    showManualPage();
    EXPECT_EQ(textOf(L"username"), L"tester");
    type(L"userpassword", L"123456");
    // Submits with the button this time; the first sign-in used Enter. Both must lead to the same
    // request.
    click(L"account_login");
    ASSERT_TRUE(waitClosed());
    ASSERT_EQ(callsOf(kLoginApi).size(), 2u);
    EXPECT_EQ(callsOf(kLoginApi)[1].modelText("password"), "e14fcd72fc01736928c70c08a0328de5");
}

// Covers a half-filled form twice: an account without a password, then a registration number
// without its SMS code. In both, Enter must be ignored and the window must stay open.
TEST_F(LoginWindowTest, EmptyFieldsSubmitNothingAndEnterOutsideTheFormsDoesNothing) {
    open();
    showManualPage();
    type(L"username", L"tester");
    enter();
    click(L"register");
    type(L"new_user_mobile_num", L"13800000000");
    enter();  // no SMS code yet
    // The checks below are for calls that did not happen, so whatever the two Enter presses may
    // have queued on the main thread is run first.
    drainMainThread();
    EXPECT_TRUE(callsOf(kLoginApi).empty());
    EXPECT_TRUE(callsOf(kVerifyApi).empty());
    EXPECT_TRUE(::IsWindow(hwnd));
}

// ---- SMS code ----

TEST_F(LoginWindowTest, AnSmsSignInValidatesSendsCountsDownAndSignsIn) {
    open();
    showManualPage();
    click(L"choose_mobile");
    EXPECT_EQ(window->mode(), UserLoginWindow::Mode::Mobile);
    ASSERT_TRUE(waitForCallOf(kCountryApi)) << "the country list is fetched on the first visit";
    // The call reaching the gateway does not mean the reply is back. This waits until the window
    // has received the list and filled the shared country table.
    ASSERT_TRUE(pumpUntil([&] { return !countryCodeByName().empty(); }));
    type(L"mobile_num", L"13800000000");
    // One click causes two calls in turn: the number is validated first, and the SMS is requested
    // once it turns out to be registered. The countdown shows only after that.
    click(L"sendsmscode");
    ASSERT_TRUE(waitForCallOf(kSendSmsApi));
    ASSERT_TRUE(pumpUntil([&] { return textOf(L"sendsmscode") == L"60s"; }));
    EXPECT_FALSE(find(L"sendsmscode")->IsEnabled());
    const auto validate = callsOf(kValidateApi);
    ASSERT_EQ(validate.size(), 1u);
    EXPECT_EQ(validate[0].modelText("mobile"), "13800000000");
    EXPECT_EQ(validate[0].modelText("countryCode"), "") << "no country chosen: none is sent";
    type(L"smscode", L"482913");
    enter();
    ASSERT_TRUE(waitClosed());
    expectSignedIn("at-sms-71e0aa", "880001");
    const auto login = callsOf(kSmsLoginApi);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].modelText("smsCode"), "482913");
    EXPECT_EQ(IniStore::getInfoString("PHONENUM", ""), "13800000000");
    EXPECT_EQ(IniStore::getInfoString("ACCOUNT", ""), "");
    expectNoSecret({"at-sms-71e0aa", "482913"});
}

// The mobile page and the registration page hold separate country codes. A code chosen on one must
// reach every later request of that page's sign-in (validation, SMS, login) and leave the other
// page's caption and code alone.
TEST_F(LoginWindowTest, AChosenCountryGoesWithTheMobileRequestsAndOnlyThatPageChangesItsCode) {
    open();
    showManualPage();
    click(L"choose_mobile");
    ASSERT_TRUE(pumpUntil([&] { return !countryCodeByName().empty(); }));
    click(L"mobile_country_code");
    ASSERT_NE(popList, nullptr);
    // The list is built on the first click, in this order: created, filled, then shown. The second
    // click below only hides it.
    EXPECT_EQ(popList->calls, (std::vector<std::string>{"create", "fill:4:+86", "popup:160"}));
    EXPECT_EQ(popList->rows.front().first, "United Kingdom") << "byte order of the code page's names";
    EXPECT_EQ(popList->rows.back(), (std::pair<std::string, std::string>{"中国", "+86"}));
    click(L"mobile_country_code");
    EXPECT_EQ(popList->calls.back(), "hide") << "a second click closes the open list";
    // The row is looked up by the text before its plus, and 韩国 is not among the gateway's
    // countries, so the lookup finds nothing and the code stays empty.
    popList->choose("韩国+82");  // not a known name: nothing changes
    settle();
    EXPECT_EQ(window->mobileCountryCode(), "");
    popList->choose("日本+81");
    settle();
    // The window keeps the prefix without a plus, which is what the requests send, while the
    // button's caption shows the code with it: "81" against "+81".
    EXPECT_EQ(window->mobileCountryCode(), "81");
    EXPECT_EQ(textOf(L"mobile_country_code"), L"+81");
    EXPECT_EQ(textOf(L"new_user_country_code"), L"+86") << "the registration page keeps its own";
    EXPECT_EQ(window->registerCountryCode(), "");
    type(L"mobile_num", L"09012345678");
    click(L"sendsmscode");
    ASSERT_TRUE(waitForCallOf(kSendSmsApi));
    EXPECT_EQ(callsOf(kValidateApi)[0].modelText("countryCode"), "81");
    EXPECT_EQ(callsOf(kSendSmsApi)[0].modelText("countryCode"), "81");
    type(L"smscode", L"1234");
    click(L"num_login");
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(callsOf(kSmsLoginApi)[0].modelText("countryCode"), "81");
}

// What reaches the window after its end is dropped: a country chosen in the list (which lives on with
// the fixture) while the window goes, and the country list's reply held back until then. The window's
// object is freed before either arrives, so anything that still reached it would be a use after free.
TEST_F(LoginWindowTest, AChoiceOrAReplyArrivingAfterTheWindowIsFreedIsDropped) {
    // Holds the country reply at the gateway, so that it is certain to be still outstanding when
    // the window is freed.
    gateway.inject(kCountryApi, testsupport::GatewayFault::stall());
    open();
    showManualPage();
    click(L"choose_mobile");
    ASSERT_TRUE(waitForCallOf(kCountryApi));
    click(L"mobile_country_code");
    ASSERT_NE(popList, nullptr);
    // Chosen before the window is destroyed and with no pumping in between, so the choice is still
    // on its way when its receiver goes.
    popList->choose("日本+81");
    ::DestroyWindow(hwnd);
    window.reset();
    // The order matters: the reply is released only after the window is freed, then the handlers
    // are waited for, then whatever they posted is run. Draining before the last handler is gone
    // could miss its post.
    gateway.releaseStalls();
    ASSERT_TRUE(pumpUntil([] { return UserLoginGatuHandler::liveCount() == 0; }));
    drainMainThread();
    // The table is filled by the window when the reply is delivered to it, so an empty table shows
    // the reply was dropped.
    EXPECT_TRUE(countryCodeByName().empty()) << "the late list reached no window";
}

TEST_F(LoginWindowTest, TheCountdownRunsSixtySecondsOnTheWindowClock) {
    // The time is shared with the installed clock function, so it stays valid for as long as that
    // function is kept, even past the end of this test body.
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    // Installed before the window opens, so its timers count on this clock from the start. It
    // stands still until a tick moves it, so real time spent waiting does not shorten the
    // countdown.
    plat::messages::setClock([clock] { return *clock; });
    open();
    showManualPage();
    click(L"choose_mobile");
    type(L"mobile_num", L"13800000000");
    click(L"sendsmscode");
    ASSERT_TRUE(pumpUntil([&] { return textOf(L"sendsmscode") == L"60s"; }));
    // Moves the clock by exactly one second and then runs what has fallen due, so one call makes
    // one step of the countdown.
    auto tick = [&] {
        *clock += std::chrono::milliseconds(1000);
        plat::messages::pumpPending();
    };
    tick();
    EXPECT_EQ(textOf(L"sendsmscode"), L"59s");
    // Clearing the number blanks the running button until its next tick.
    clear(L"mobile_num");
    EXPECT_EQ(textOf(L"sendsmscode"), L"");
    tick();
    EXPECT_EQ(textOf(L"sendsmscode"), L"58s");
    // Runs 57 ticks, from 58 down to 1. With the two before it and the one after the disabled
    // check that makes 60, the full minute, and the last of them gives the button its caption
    // back.
    for (int second = 58; second > 1; --second) tick();
    EXPECT_EQ(textOf(L"sendsmscode"), L"1s");
    EXPECT_FALSE(find(L"sendsmscode")->IsEnabled());
    tick();
    EXPECT_EQ(textOf(L"sendsmscode"), L"获取验证码");
    EXPECT_TRUE(find(L"sendsmscode")->IsEnabled());
    EXPECT_EQ(find(L"sendsmscode")->GetBkColor(), UserLoginWindow::kEnabledColor);
    // One tick more than the countdown needs: a timer left running would change the caption again.
    tick();
    EXPECT_EQ(textOf(L"sendsmscode"), L"获取验证码") << "the timer ended";
}

// ---- button states ----

TEST_F(LoginWindowTest, SubmitButtonsFollowTheirFieldsInTheirColours) {
    open();
    showManualPage();
    // Reads a pixel of the rendered window, 12 pixels in from the button's left edge at half its
    // height, so the colour is checked as drawn and not just as a property. It renders afresh on
    // each call because the state changes between probes.
    auto probe = [&](const wchar_t* name) {
        const dui::testing::Image image = dui::testing::render(hwnd);
        const RECT& r = find(name)->GetPos();
        return image.at(r.left + 12, (r.top + r.bottom) / 2);
    };
    EXPECT_EQ(probe(L"account_login"), UserLoginWindow::kDisabledColor);
    EXPECT_FALSE(find(L"account_login")->IsEnabled());
    type(L"username", L"tester");
    EXPECT_FALSE(find(L"account_login")->IsEnabled()) << "the password is still empty";
    EXPECT_EQ(probe(L"account_login"), UserLoginWindow::kDisabledColor);
    type(L"userpassword", L"x");
    EXPECT_TRUE(find(L"account_login")->IsEnabled());
    EXPECT_EQ(probe(L"account_login"), UserLoginWindow::kEnabledColor);
    dui::testing::moveTo(hwnd, dui::testing::centerOf(find(L"account_login")));
    settle();
    EXPECT_EQ(probe(L"account_login"), UserLoginWindow::kHotColor) << "under the mouse";
    // A point in the window's corner, away from the button, so that the hot state has to end.
    dui::testing::moveTo(hwnd, {2, 2});
    settle();
    EXPECT_EQ(probe(L"account_login"), UserLoginWindow::kEnabledColor);

    // Registration: both fields and the agreement.
    click(L"register");
    EXPECT_FALSE(find(L"next_tep")->IsEnabled());
    EXPECT_FALSE(find(L"new_user_sendsmscode")->IsEnabled()) << "no number yet";
    type(L"new_user_mobile_num", L"13800000000");
    EXPECT_TRUE(find(L"new_user_sendsmscode")->IsEnabled());
    type(L"new_user_smscode", L"1234");
    EXPECT_TRUE(find(L"next_tep")->IsEnabled());
    // The agreement starts out checked, which is why the button was enabled with just the two
    // fields filled.
    click(L"select");  // unchecks the agreement
    EXPECT_FALSE(static_cast<DuiLib::COptionUI*>(find(L"select"))->IsSelected());
    EXPECT_FALSE(find(L"next_tep")->IsEnabled());
    click(L"select");
    EXPECT_TRUE(find(L"next_tep")->IsEnabled());
    // Back to the account form: its state is its own.
    click(L"return_btn");
    EXPECT_EQ(window->mode(), UserLoginWindow::Mode::Account);
    // The account fields kept their text while the registration page was open, so their button is
    // enabled without retyping.
    EXPECT_TRUE(find(L"account_login")->IsEnabled());
}

// ---- registration ----

TEST_F(LoginWindowTest, RegistrationFromTheLinkChecksTheNumberThePasswordsAndSignsIn) {
    // Atomic because the gateway's responder reads it while the test body changes it. It lets one
    // test see the same number first as registered and then as free.
    std::atomic<bool> known{true};
    gateway.setResponder(kValidateApi, [&](const testsupport::GatewayCall&) {
        return std::string(known ? R"({"result":true})" : R"({"result":false})");
    });
    open();
    showManualPage();
    click(L"choose_mobile");
    click(L"register");
    EXPECT_EQ(window->mode(), UserLoginWindow::Mode::Register);
    ASSERT_TRUE(pumpUntil([&] { return !countryCodeByName().empty(); }));
    click(L"new_user_country_code");
    popList->choose("United Kingdom+44");
    settle();
    EXPECT_EQ(window->registerCountryCode(), "44");
    EXPECT_EQ(window->mobileCountryCode(), "") << "the mobile page keeps its own";
    type(L"new_user_mobile_num", L"7700900123");
    click(L"new_user_sendsmscode");
    // Here a registered number is the refusal and an unknown one goes on to the SMS, the reverse
    // of the mobile sign-in page, although both pages ask the same validation call.
    ASSERT_TRUE(pumpUntil([&] { return textOf(L"new_user_register_show_tip") == L"该手机号已注册"; }));
    EXPECT_TRUE(callsOf(kSendSmsApi).empty()) << "a known number gets no SMS";
    known = false;
    click(L"new_user_sendsmscode");
    ASSERT_TRUE(waitForCallOf(kSendSmsApi));
    ASSERT_TRUE(pumpUntil([&] { return textOf(L"new_user_sendsmscode") == L"60s"; }));
    // The refused attempt was call 0, so the accepted one is call 1. Only the accepted one led to
    // an SMS, hence index 0 for that request.
    EXPECT_EQ(callsOf(kValidateApi)[1].modelText("countryCode"), "44");
    EXPECT_EQ(callsOf(kSendSmsApi)[0].modelText("countryCode"), "44");
    type(L"new_user_smscode", L"5566");
    click(L"next_tep");
    ASSERT_TRUE(pumpUntil([&] { return visible(L"password_set_page"); }));
    EXPECT_EQ(window->mode(), UserLoginWindow::Mode::SetPassword);
    EXPECT_EQ(callsOf(kVerifyApi)[0].modelText("code"), "5566");

    // The accepted length is 6 to 12 characters. The rows try 5 and 13, just outside each end; the
    // first row breaks both rules at once to fix which message takes precedence.
    const struct {
        const wchar_t* first;
        const wchar_t* again;
        const wchar_t* shown;
    } checks[] = {
        {L"abcde", L"abcdf", L"两次输入密码不一致"},  // a mismatch wins over the length
        {L"abcde", L"abcde", L"请输入6到12位数字/字母/符号"},
        {L"abcdefghijklm", L"abcdefghijklm", L"请输入6到12位数字/字母/符号"},
    };
    for (const auto& c : checks) {
        // Both fields are emptied on each round because the text of the round before is still in
        // them.
        clear(L"register_password");
        clear(L"register_retry_password");
        type(L"register_password", c.first);
        type(L"register_retry_password", c.again);
        click(L"register_free");
        EXPECT_EQ(textOf(L"complete_register_set_password_show_tip"), c.shown) << plat::wideToUtf8(c.first);
    }
    drainMainThread();
    // All three refusals are decided in the window: no register request may have left it.
    EXPECT_TRUE(callsOf(kRegisterApi).empty());
    clear(L"register_password");
    clear(L"register_retry_password");
    type(L"register_password", L"pa55word");
    type(L"register_retry_password", L"pa55word");
    click(L"register_free");
    ASSERT_TRUE(waitClosed());
    expectSignedIn("at-reg-1f9c44", "880002");
    const auto reg = callsOf(kRegisterApi);
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0].modelText("password"), Md5Hash("pa55word").toHexString());
    EXPECT_EQ(reg[0].modelText("countryCode"), "44") << "the code of the page the registration came from";
    // A registration signs in but remembers neither an account nor a phone number, unlike the
    // other two forms.
    EXPECT_EQ(IniStore::getInfoString("ACCOUNT", ""), "");
    EXPECT_EQ(IniStore::getInfoString("PHONENUM", ""), "");
    expectNoSecret({"at-reg-1f9c44", "pa55word", Md5Hash("pa55word").toHexString(), "5566"});
}

// Follows the other branch of the mobile page: an unregistered number opens a registration page of
// its own that carries the number over. It also walks both return buttons, which must go back one
// page and keep what was typed.
TEST_F(LoginWindowTest, AnUnknownMobileNumberLeadsToRegistrationWithTheMobilePagesNumber) {
    gateway.setAnswer(kValidateApi, R"({"result":false})");
    open();
    showManualPage();
    click(L"choose_mobile");
    type(L"mobile_num", L"13911112222");
    click(L"sendsmscode");
    ASSERT_TRUE(pumpUntil([&] { return visible(L"login_unregister_page"); }));
    EXPECT_EQ(window->mode(), UserLoginWindow::Mode::Unregistered);
    EXPECT_EQ(textOf(L"phone_num"), L"13911112222");
    EXPECT_TRUE(callsOf(kSendSmsApi).empty()) << "no SMS before the user asks";
    EXPECT_TRUE(find(L"login_unregister_sendsmscode")->IsEnabled()) << "it follows the number shown";
    EXPECT_FALSE(find(L"login_unregister_next_tep")->IsEnabled());
    click(L"login_unregister_return_btn");
    EXPECT_EQ(window->mode(), UserLoginWindow::Mode::Mobile);
    // The number is still in the mobile page's field after the return, so the button can be
    // pressed again at once. It validates again and leads to the same page.
    click(L"sendsmscode");
    ASSERT_TRUE(pumpUntil([&] { return visible(L"login_unregister_page"); }));
    click(L"login_unregister_sendsmscode");
    ASSERT_TRUE(waitForCallOf(kSendSmsApi));
    EXPECT_EQ(callsOf(kSendSmsApi)[0].modelText("account"), "13911112222");
    type(L"login_unregister_smscode", L"7788");
    click(L"login_unregister_next_tep");
    ASSERT_TRUE(pumpUntil([&] { return visible(L"password_set_page"); }));
    click(L"complete_return_btn");
    // The password page can be reached from two registration pages and has to return to the one it
    // was opened from.
    EXPECT_EQ(window->mode(), UserLoginWindow::Mode::Unregistered);
    // The SMS code typed earlier is kept as well, so the step is repeated without typing it again.
    click(L"login_unregister_next_tep");
    ASSERT_TRUE(pumpUntil([&] { return visible(L"password_set_page"); }));
    type(L"register_password", L"secret99");
    type(L"register_retry_password", L"secret99");
    click(L"register_free");
    ASSERT_TRUE(waitClosed());
    expectSignedIn("at-reg-1f9c44", "880002");
    EXPECT_EQ(callsOf(kRegisterApi)[0].modelText("account"), "13911112222");
}

// ---- hints and links ----

TEST_F(LoginWindowTest, TheFirstRunHintsShowOnceAndAreRemembered) {
    open();
    EXPECT_TRUE(visible(L"check_code_tip"));
    EXPECT_EQ(textOf(L"code_tip_show"), L"扫码功能在鸣鹊音乐的哪个位置？");
    // The marks are already stored while the hints are on screen, so a hint counts as shown even
    // if the window closes before it is dismissed. The key names must match the window's own
    // spelling exactly.
    EXPECT_EQ(IniStore::getSettingString("show_new_users", "areadyshow", ""), "1");
    EXPECT_EQ(IniStore::getSettingString("show_new_users", "areadyshow_scan_code", ""), "1");
    EXPECT_TRUE(visible(L"mobile_account_tip"));
    showManualPage();
    EXPECT_FALSE(find(L"mobile_account_tip")->IsVisible()) << "dismissed by the switch";
    click(L"change_login_way");
    EXPECT_FALSE(find(L"check_code_tip")->IsVisible()) << "dismissed by the switch back";
    // Dismissing the hint changes this label from the question to its answer, and a later window
    // starts with the answer.
    EXPECT_EQ(textOf(L"code_tip_show"), L"扫码功能在个人中心·右上角");
    closeWindow();
    open();
    EXPECT_FALSE(find(L"check_code_tip")->IsVisible());
    EXPECT_FALSE(find(L"mobile_account_tip")->IsVisible());
    EXPECT_EQ(textOf(L"code_tip_show"), L"扫码功能在个人中心·右上角");
    EXPECT_EQ(find(L"code_tip_show")->GetFixedWidth(), 150);
}

TEST_F(LoginWindowTest, TheLinksOpenTheDeploymentsPagesInTheBrowser) {
    // Fixed test hosts make the expected addresses independent of the deployment. The paths
    // checked below are the window's own.
    loginpages::setHostsForTests("https://legal.test.invalid", "https://account.test.invalid");
    open();
    showManualPage();
    click(L"password");
    click(L"register");
    click(L"agree_service");
    click(L"agree_private");
    const auto opened = plat::shell::executions();
    // Restored before the assertions, because a failing ASSERT leaves the test at once and the
    // test hosts would carry over into later tests. The recorded launches were copied first.
    loginpages::resetHostsForTests();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].file, L"https://account.test.invalid/member/getpassword");
    EXPECT_EQ(opened[1].file, L"https://legal.test.invalid/pages/corvo/act/protocol");
    EXPECT_EQ(opened[2].file, L"https://legal.test.invalid/pages/corvo/act/legal-agreement");
    for (const auto& o : opened) {
        EXPECT_EQ(o.verb, L"open");
        EXPECT_EQ(o.showCommand, SW_SHOWNORMAL);
        EXPECT_TRUE(o.accepted);
    }
}

// ---- the login manager ----

// Types into the login window the manager shows, from inside its modal loop.
void signInFromInsideTheModalLoop(HWND, UINT, UINT_PTR timer, DWORD) {
    // The timer fires every 20 ms from before the window exists, so this returns and waits for the
    // next tick until the window is found and visible. The timer is then stopped first, because
    // the pumping below could otherwise run this function again inside itself.
    HWND login = dui::testing::findWindow(L"LoginWindow");
    if (login == nullptr || !::IsWindowVisible(login)) return;
    ::KillTimer(nullptr, timer);
    dui::testing::click(login, dui::testing::centerOf(dui::testing::findControl(login, L"change_login_way")));
    // The page switch is run and the window drawn before the fields are clicked, since their
    // centres are taken from the positions of the laid-out page.
    plat::messages::pumpPending();
    dui::testing::render(login);
    dui::testing::click(login, dui::testing::centerOf(dui::testing::findControl(login, L"username")));
    dui::testing::type(login, L"tester");
    dui::testing::click(login, dui::testing::centerOf(dui::testing::findControl(login, L"userpassword")));
    dui::testing::type(login, L"123456");
    dui::testing::key(login, VK_RETURN);
}

TEST_F(LoginWindowTest, TheLoginManagerRunsTheWindowModallyUntilTheSignIn) {
    // showLogin() does not return until the window closes, so everything that will act on it is
    // set up beforehand: the factory for the real window here and the timer that signs in from
    // inside the loop.
    signIn.makeWindow = [] { return std::make_unique<UserLoginWindow>(); };
    ::SetTimer(nullptr, 0, 20, &signInFromInsideTheModalLoop);
    LoginManager::getInstance()->showLogin(&context, false);
    // Compares the whole list, so the caller must be told of success exactly once.
    EXPECT_EQ(context.results, std::vector<bool>{true});
    EXPECT_TRUE(LoginManager::getInstance()->isLogin());
    EXPECT_EQ(IniStore::getInfoString(USER_AUTH_TOKEN, ""), "at-login-3b8d20");
    EXPECT_EQ(LoginManager::getInstance()->loginWindow.get(), nullptr) << "deleted after its loop";
}

TEST_F(LoginWindowTest, ClosingWithASignInInFlightStoresNothing) {
    // Keeps the login reply back until the window has closed, so the close is certain to come
    // between the request and its answer.
    gateway.inject(kLoginApi, testsupport::GatewayFault::stall());
    open();
    showManualPage();
    type(L"username", L"tester");
    type(L"userpassword", L"123456");
    enter();
    // The sign-in call has reached the gateway and waits there (a call arriving after the release would
    // wait for the next one).
    ASSERT_TRUE(waitForCallOf(kLoginApi));
    window->Close(0);
    ASSERT_TRUE(waitClosed());
    gateway.releaseStalls();
    // Its reply is still on its way to the handler.
    ASSERT_TRUE(pumpUntil([] { return UserLoginGatuHandler::liveCount() == 0; }))
        << "the reply reaches its handler, which goes with it";
    // The handler may have posted the reply before it went. Running the queue now gives a late
    // sign-in its chance to store something before the checks look.
    drainMainThread();
    EXPECT_FALSE(window->loginSucceeded());
    // A sign-in leaves its traces in three places: the account record, the ini file's token and
    // the user id. Each has to be still empty.
    EXPECT_EQ(CVAccountRecord::GetInstance().getAuthToken(), "");
    EXPECT_EQ(IniStore::getInfoString(USER_AUTH_TOKEN, ""), "");
    EXPECT_EQ(account.getUserIdOrEmpty(), "");
}

// ---- failures ----

struct FailureCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores. The test body also compares it to pick the two success replies, so those two
    // names have to be changed in both places.
    const char* name;
    // Builds the fault when the test runs. Null for the two cases whose call succeeds but whose
    // reply is unusable.
    std::function<testsupport::GatewayFault()> fault;
    // The exact text expected on the label; empty means that some text must be shown but its
    // wording is not fixed.
    std::wstring shown;
};

// GoogleTest finds this by argument type and prints the case's name in its messages instead of the
// struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class LoginFailures : public LoginWindowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoginFailures, EachFailureIsShownOnceOnTheFormsLabelAndNothingIsStored) {
    const FailureCase& c = GetParam();
    // These two cases are sorted out before c.fault() is reached: their function is empty, and
    // calling an empty std::function throws. A reply with no token, or with an id such as
    // "88a001", must be treated as a failure although the call itself succeeded.
    if (std::string(c.name) == "SuccessWithoutToken")
        gateway.setAnswer(kLoginApi, R"({"userId":"880001"})");
    else if (std::string(c.name) == "SuccessWithNonNumericId")
        gateway.setAnswer(kLoginApi, R"({"accessToken":"at-x","userId":"88a001"})");
    else
        gateway.inject(kLoginApi, c.fault());
    open();
    showManualPage();
    type(L"username", L"tester");
    type(L"userpassword", L"pw");
    enter();
    ASSERT_TRUE(pumpUntil([&] { return visible(L"account_show_tip"); }, 30s));
    // Lets anything still queued run before the label and the stores are read, so a second message
    // or a late store would be seen.
    drainMainThread();
    // The gateway library's own failures carry the transport's message; the business ones the service's.
    if (c.shown.empty()) {
        EXPECT_NE(textOf(L"account_show_tip"), L"");
    } else {
        EXPECT_EQ(textOf(L"account_show_tip"), c.shown);
    }
    EXPECT_TRUE(::IsWindow(hwnd)) << "the window stays";
    EXPECT_FALSE(window->loginSucceeded());
    EXPECT_EQ(CVAccountRecord::GetInstance().getAuthToken(), "");
    EXPECT_EQ(IniStore::getInfoString(USER_AUTH_TOKEN, ""), "");
    EXPECT_EQ(account.getUserIdOrEmpty(), "");
    // A failed sign-in is not sent again by itself: one Enter, one request.
    EXPECT_EQ(callsOf(kLoginApi).size(), 1u);
}

// A failing QR code (or dialling-code list) belongs to no form: the account, mobile and register pages
// stay clean; a password sign-in that fails after the user has moved to the mobile page still reports
// on the account page.
TEST_F(LoginWindowTest, EachPageShowsOnlyItsOwnCallsFailures) {
    // All three faults are set before the window opens, because the QR code is requested by the
    // opening itself.
    gateway.inject(kQrCodeApi, testsupport::GatewayFault::businessFailure("FAIL_QR", ""));
    gateway.inject(kCountryApi, testsupport::GatewayFault::serverError(503));
    gateway.inject(kLoginApi, testsupport::GatewayFault::businessFailure("FAIL_BIZ_PWD", "密码错误"));
    open();
    ASSERT_TRUE(waitForCallOf(kQrCodeApi));
    showManualPage();
    click(L"choose_mobile");
    ASSERT_TRUE(waitForCallOf(kCountryApi));
    drainMainThread();
    // Looks at every form's label, including those on hidden pages, so a failure written to the
    // wrong page is found although it is not on screen.
    for (const wchar_t* label : {L"account_show_tip", L"num_show_tip", L"new_user_register_show_tip",
                                 L"login_register_show_tip", L"complete_register_set_password_show_tip"})
        EXPECT_EQ(textOf(label), L"") << plat::wideToUtf8(label);
    EXPECT_FALSE(visible(L"num_show_tip"));

    click(L"choose_account");
    type(L"username", L"tester");
    type(L"userpassword", L"pw");
    enter();
    // Leaves the account page right after submitting. The failure is then read by the label's
    // text, not its visibility, because the page that holds it is hidden by now.
    click(L"choose_mobile");
    ASSERT_TRUE(pumpUntil([&] { return textOf(L"account_show_tip") == L"密码错误"; }, 30s));
    EXPECT_EQ(textOf(L"num_show_tip"), L"");
}

// Each row runs as a test of its own, with a fresh window. The last argument names it after the
// row, so a failure reads as, for example, ServerError instead of a number.
INSTANTIATE_TEST_SUITE_P(
    Calls, LoginFailures,
    ::testing::Values(
        FailureCase{"BusinessFailureWithMessage",
                    [] { return testsupport::GatewayFault::businessFailure("FAIL_BIZ_PWD", "密码错误"); },
                    L"密码错误"},
        FailureCase{"BusinessFailureWithoutMessage",
                    [] { return testsupport::GatewayFault::businessFailure("FAIL_BIZ_PWD", ""); },
                    L"接口请求出错！"},
        FailureCase{"ServerError", [] { return testsupport::GatewayFault::serverError(503); }, L""},
        FailureCase{"MalformedJson", [] { return testsupport::GatewayFault::malformedJson(); }, L""},
        FailureCase{"ClosedConnection", [] { return testsupport::GatewayFault::closedConnection(); }, L""},
        FailureCase{"SuccessWithoutToken", nullptr, L"接口请求出错！"},
        FailureCase{"SuccessWithNonNumericId", nullptr, L"接口请求出错！"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace login_test
