// The account calls' receiver on a recording window: what each API's reply posts, what a failure posts,
// nothing without a window, and payloads freed whatever becomes of the message (LeakSanitizer); the main
// window's calls as toasts. The country lists' filling, order and row lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CVGatuCell.h"
#include "CVJson.h"
#include "CountryCodes.h"
#include "LoginMessages.h"
#include "ToastPresenter.h"
#include "UserLoginGatuHandler.h"
#include "WinMessages.h"
#include "WinUtf.h"

namespace {

std::vector<std::string> g_seen;

// Describes each message with its payload, and frees the payload as the login and main windows do.
LRESULT recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message < WM_USER)
        return message == WM_NCCREATE ? 1 : DefWindowProcW(window, message, wParam, lParam);
    std::string text = std::to_string(message) + ":";
    switch (message) {
        case kMsgLoginSuccess:
        case kMsgCountryCodes: {
            std::unique_ptr<rapidjson::Document> doc(reinterpret_cast<rapidjson::Document*>(wParam));
            text += jsonToString(*doc) + "/" + std::to_string(lParam);
            break;
        }
        case kMsgLoginFailure: {
            std::unique_ptr<LoginFailure> failure(reinterpret_cast<LoginFailure*>(wParam));
            text += failure->api + "|" + failure->error;
            break;
        }
        case kMsgQrPicture: {
            std::unique_ptr<std::string> url(reinterpret_cast<std::string*>(wParam));
            std::unique_ptr<std::string> token(reinterpret_cast<std::string*>(lParam));
            text += *url + "|" + *token;
            break;
        }
        case kMsgQrStatus: {
            std::unique_ptr<int> status(reinterpret_cast<int*>(wParam));
            text += std::to_string(*status);
            break;
        }
        default:
            text += std::to_string(wParam) + "/" + std::to_string(lParam);
    }
    g_seen.push_back(text);
    return 0;
}

HWND makeRecorder() {
    WNDCLASSEXW cls;
    cls.lpfnWndProc = &recordingProc;
    cls.lpszClassName = L"LoginHandlerRecorder";
    RegisterClassExW(&cls);
    return CreateWindowExW(0, L"LoginHandlerRecorder", L"r", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
}

const std::string kApi = "gatu.ruvarira.cuser.";
struct ReplyCase {
    const char* name;
    std::string api;
    std::string data;
    std::vector<std::string> posted;
};

std::vector<ReplyCase> replyCases() {
    const std::string user = R"({"accessToken":"t","userId":"1"})";
    const std::string facade = kApi + "facade.corvouserservice.";
    const std::string qr = kApi + "qrcodeservice.qrcodelogin";
    return {
        {"Password", facade + "login", user, {"1127:" + user + "/1"}},
        {"SmsCode", facade + "loginmobilesmscode", user, {"1127:" + user + "/2"}},
        {"Register", facade + "register", user, {"1127:" + user + "/0"}},
        {"SmsSent", facade + "sendsmscode", R"({"status":true})", {"1130:0/0"}},
        {"SmsNotSent", facade + "sendsmscode", R"({"status":false})", {}},
        {"Registered", facade + "validateloginmobile", R"({"result":true})", {"1131:1/0"}},
        {"NotRegistered", facade + "validateloginmobile", R"({"result":false})", {"1131:0/0"}},
        {"NoResult", facade + "validateloginmobile", R"({})", {"1131:0/0"}},
        {"Verified", facade + "verifysmscode", R"({"result":true})", {"1132:0/0"}},
        {"WrongCode", facade + "verifysmscode", R"({"result":false})", {}},
        {"Countries",
         facade + "getcountrycode",
         R"({"countryCodeVOs":[]})",
         {"1137:{\"countryCodeVOs\":[]}/0"}},
        {"QrWaiting", qr, R"({"code":"10000"})", {"1150:10000"}},
        {"QrScanned", qr, R"({"code":"10001"})", {"1126:0/0"}},
        {"QrExpired", qr, R"({"code":"10004"})", {"1128:0/0"}},
        {"QrNumericCode", qr, R"({"code":10002})", {"1128:0/0"}},
        {"QrSignedIn",
         qr,
         R"({"code":"10006","accessToken":"t","userId":"1"})",
         {"1127:{\"code\":\"10006\",\"accessToken\":\"t\",\"userId\":\"1\"}/0"}},
        {"QrUnknownCode", qr, R"({"code":"10007"})", {}},
        {"QrCode",
         kApi + "qrcodeservice.generateqrcode",
         R"({"url":"https://q.invalid/a.png","lgToken":"lg-1"})",
         {"1146:https://q.invalid/a.png|lg-1"}},
        {"QrCodeWithoutUrl", kApi + "qrcodeservice.generateqrcode", R"({"lgToken":"lg-1"})", {}},
        {"QrCodeNotAWebAddress",
         kApi + "qrcodeservice.generateqrcode",
         R"({"url":"file:///etc/passwd","lgToken":"x"})",
         {}},
        {"DailySignIn",
         "gatu.corvo.user.misc.taskservice.corvosignin",
         R"({"isShow":true,"content":"第3天"})",
         {}},  // a toast, not a message: see MainWindowCalls
        {"DailySignInHidden",
         "gatu.corvo.user.misc.taskservice.corvosignin",
         R"({"isShow":false,"content":"x"})",
         {}},
        {"DailySignInNoFlag", "gatu.corvo.user.misc.taskservice.corvosignin", R"({"content":"x"})", {}},
        {"Feedback", "gatu.ruvarira.corvo.feedback.sendfeedback", "{}", {"1136:0/0"}},
        {"UploadCredentials",
         "gatu.ruvarira.recommend.uploadservice.jsuploadauthInfo",
         R"({"k":1})",
         {}},  // the upload starts on the main thread: see MainWindowCalls
        {"UnknownApi", "gatu.ruvarira.some.other", R"({"result":true})", {}},
    };
}

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class HandlerReplies : public ::testing::TestWithParam<ReplyCase> {
protected:
    void SetUp() override {
        g_seen.clear();
        window = makeRecorder();
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        plat::messages::pumpPending();
        if (IsWindow(window)) DestroyWindow(window);
        plat::messages::pumpPending();
        EXPECT_EQ(plat::messages::pendingOwnedPayloads(), 0u);
    }
    void answer(HWND target, const ReplyCase& c) {
        CVGatuCell cell;
        cell.apiName = c.api;
        const rapidjson::Document data = parseJson(c.data);
        (new UserLoginGatuHandler(target, L"label"))->onGatuSuccess(7, &cell, &data);
    }
    HWND window = nullptr;
};

TEST_P(HandlerReplies, EachReplyPostsItsMessageToTheWindowThatAsked) {
    answer(window, GetParam());
    plat::messages::pumpPending();
    EXPECT_EQ(g_seen, GetParam().posted);
}

TEST_P(HandlerReplies, WithoutAWindowOrAfterItsEndNothingIsDeliveredAndNothingLeaks) {
    answer(nullptr, GetParam());
    EXPECT_EQ(plat::messages::pendingOwnedPayloads(), 0u) << "handle 0: nothing allocated";
    answer(window, GetParam());
    DestroyWindow(window);
    plat::messages::pumpPending();
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(plat::messages::pendingOwnedPayloads(), 0u) << "a destroyed window's payloads are freed";
}

INSTANTIATE_TEST_SUITE_P(Apis, HandlerReplies, ::testing::ValuesIn(replyCases()),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST(HandlerFailure, AFailureNamesTheApiAndMessageOnlyWhenThereIsAWindow) {
    g_seen.clear();
    HWND window = makeRecorder();
    for (const char* message : {"号码格式不对", ""}) {
        CVGatuCell cell;
        cell.apiName = "gatu.ruvarira.cuser.facade.corvouserservice.login";
        (new UserLoginGatuHandler(window, L""))->onGatuFailure(3, &cell, "FAIL_BIZ", message);
        (new UserLoginGatuHandler(nullptr, L""))->onGatuFailure(3, &cell, "FAIL_BIZ", message);
    }
    plat::messages::pumpPending();
    EXPECT_EQ(g_seen,
              (std::vector<std::string>{"1129:gatu.ruvarira.cuser.facade.corvouserservice.login|号码格式不对",
                                        "1129:gatu.ruvarira.cuser.facade.corvouserservice.login|"}));
    DestroyWindow(window);
}

// The main window's calls: their replies never reach it as messages. A shown sign-in reply and any failure
// become toasts; credentials start an upload on the main thread (MainWindowTest follows it to the bucket).
class RecordingToasts : public ToastPresenter {
public:
    void postToast(const std::wstring& text) override { texts.push_back(plat::wideToUtf8(text)); }
    std::vector<std::string> texts;
};

TEST(MainWindowCalls, SignInRepliesAndFailuresBecomeToastsAndNoMessage) {
    g_seen.clear();
    RecordingToasts toasts;
    setToastPresenter(&toasts);
    HWND window = makeRecorder();
    const struct {
        const char* reply;
        std::vector<std::string> toasts;
    } cases[] = {
        {R"({"isShow":true,"content":"第3天"})", {"第3天"}},
        {R"({"isShow":true})", {""}},
        {R"({"isShow":false,"content":"x"})", {}},
        {R"({"content":"x"})", {}},
    };
    for (const auto& c : cases) {
        toasts.texts.clear();
        CVGatuCell cell;
        cell.apiName = "gatu.corvo.user.misc.taskservice.corvosignin";
        const rapidjson::Document data = parseJson(c.reply);
        UserLoginGatuHandler::forMainWindow(window, L"")->onGatuSuccess(1, &cell, &data);
        UserLoginGatuHandler::forMainWindow(nullptr, L"")->onGatuSuccess(1, &cell, &data);
        EXPECT_EQ(toasts.texts, c.toasts) << c.reply << " (none for a handler without a window)";
    }
    toasts.texts.clear();
    CVGatuCell cell;
    cell.apiName = "gatu.corvo.user.misc.taskservice.corvosignin";
    UserLoginGatuHandler::forMainWindow(window, L"")->onGatuFailure(1, &cell, "FAIL", "down");
    UserLoginGatuHandler::forMainWindow(nullptr, L"")->onGatuFailure(1, &cell, "FAIL", "down");
    EXPECT_EQ(toasts.texts, (std::vector<std::string>{"签到失败,请重试"}));
    plat::messages::pumpPending();
    EXPECT_TRUE(g_seen.empty()) << "nothing posted to the main window";
    EXPECT_EQ(plat::messages::pendingOwnedPayloads(), 0u);
    setToastPresenter(nullptr);
    DestroyWindow(window);
}

// ---- countries ----

class Countries : public ::testing::Test {
protected:
    void SetUp() override { resetCountryCodesForTests(); }
    void TearDown() override { resetCountryCodesForTests(); }
    static void fill(const std::string& json) { fillCountryCodes(parseJson(json)); }
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& [name, code] : countryCodeByName()) out.push_back(name);
        return out;
    }
};

TEST_F(Countries, NamesAreOrderedByTheirChineseCodePageBytesAndTheFirstOfANameWins) {
    fill(R"({"countryCodeVOs":[{"name":"中国","code":"+86","prefix":"86"},
        {"name":"United Kingdom","code":"+44","prefix":"44"},{"name":"Österreich","code":"+43","prefix":"43"},
        {"name":"中国","code":"+852","prefix":"852"},{"name":"日本","code":"+81","prefix":"81"},
        {"name":"A+B","code":"+7","prefix":"7"},{"name":"","code":"+0","prefix":"0"},
        {"name":"Ísland","prefix":"354"},{"name":"Ελλάδα","code":"+30","prefix":"30"}]})");
    // 日 (C8D5) before 中 (D6D0) in the Chinese code page, the other way round in UTF-8; the letters
    // outside GBK's two-byte range keep distinct keys instead of collapsing to "?".
    EXPECT_EQ(names(), (std::vector<std::string>{"United Kingdom", "Österreich", "Ελλάδα", "日本", "中国"}));
    EXPECT_EQ(countryCodeByName().at("中国"), "+86") << "the first element of a name wins";
    EXPECT_EQ(prefixByCode().count("+852"), 1u) << "its code is still known";
    EXPECT_EQ(prefixByCode().count("+7"), 0u) << "a name holding + is skipped";
    EXPECT_EQ(prefixByCode().count("+0"), 0u) << "an element without a name is skipped";
    fill(R"({"countryCodeVOs":[{"name":"中国","code":"+1","prefix":"1"}]})");
    EXPECT_EQ(countryCodeByName().at("中国"), "+86") << "a second reply adds only new names";
}

TEST_F(Countries, ARowResolvesByTheTextBeforeItsFirstPlus) {
    fill(
        R"({"countryCodeVOs":[{"name":"中国","code":"+86","prefix":"86"},{"name":"日本","code":"+81","prefix":"JP"}]})");
    const struct {
        const wchar_t* row;
        bool found;
        const char* code;
        const char* prefix;
    } cases[] = {
        {L"中国+86", true, "+86", "86"}, {L"日本+81", true, "+81", "JP"}, {L"日本+81+9", true, "+81", "JP"},
        {L"韩国+82", false, "", ""},     {L"+86", false, "", ""},         {L"", false, "", ""},
    };
    for (const auto& c : cases) {
        const auto choice = countryForRow(c.row);
        ASSERT_EQ(choice.has_value(), c.found) << plat::wideToUtf8(c.row);
        if (!choice) continue;
        EXPECT_EQ(choice->code, c.code);
        EXPECT_EQ(choice->prefix, c.prefix);
    }
}

TEST_F(Countries, AReplyWithoutTheListAddsNothing) {
    for (const char* reply : {"{}", R"({"countryCodeVOs":{}})", "null", "[]"}) fill(reply);
    EXPECT_TRUE(countryCodeByName().empty());
    EXPECT_TRUE(prefixByCode().empty());
}

}  // namespace
