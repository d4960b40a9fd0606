// The account calls' receiver on a recording window: what each API's reply posts, as a plain message or
// as a reply call run on the main thread, what a failure posts, nothing without a window, and nothing
// run on a window that has gone (AddressSanitizer) nor left behind (LeakSanitizer); the main window's
// calls as toasts. The country lists' filling, order and row lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AccountReplies.h"
#include "CVGatuCell.h"
#include "CVJson.h"
#include "CVThreadPool.h"
#include "CountryCodes.h"
#include "Lifeline.h"
#include "ToastPresenter.h"
#include "UserLoginGatuHandler.h"
#include "WinMessages.h"
#include "WinUtf.h"
#include "WindowMessages.h"

namespace {

std::vector<std::string> g_seen;

// Plain messages as their number and parameters.
LRESULT recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message < WM_USER)
        return message == WM_NCCREATE ? 1 : DefWindowProcW(window, message, wParam, lParam);
    g_seen.push_back(std::to_string(message) + ":" + std::to_string(wParam) + "/" + std::to_string(lParam));
    return 0;
}

// A window as the handler sees one: a handle for the plain messages and a receiver of the replies with
// data, reached through its lifeline; both land in g_seen in the order they arrive.
class Recorder : public AccountReplies {
public:
    Recorder() {
        WNDCLASSEXW cls{};
        cls.lpfnWndProc = &recordingProc;
        cls.lpszClassName = L"LoginHandlerRecorder";
        RegisterClassExW(&cls);
        window = CreateWindowExW(0, L"LoginHandlerRecorder", L"r", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 nullptr, nullptr);
    }
    ~Recorder() {
        if (IsWindow(window)) DestroyWindow(window);
    }
    std::weak_ptr<AccountReplies> replies() { return lifeline.watch<AccountReplies>(this); }
    UserLoginGatuHandler* newHandler() { return new UserLoginGatuHandler(window, replies()); }

    void onSignInReply(const rapidjson::Value& user, SignInWay way) override {
        g_seen.push_back("signIn:" + jsonToString(user) + "/" + std::to_string(static_cast<int>(way)));
    }
    void onCallFailed(const LoginFailure& failure) override {
        g_seen.push_back("failed:" + failure.api + "|" + failure.error);
    }
    void onCountryCodes(const rapidjson::Value& reply) override {
        g_seen.push_back("countries:" + jsonToString(reply));
    }
    void onQrPicture(const std::string& url, const std::string& token) override {
        g_seen.push_back("qrPicture:" + url + "|" + token);
    }
    void onQrWaiting() override { g_seen.push_back("qrWaiting"); }

    HWND window = nullptr;
    Lifeline lifeline;
};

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
        {"Password", facade + "login", user, {"signIn:" + user + "/1"}},
        {"SmsCode", facade + "loginmobilesmscode", user, {"signIn:" + user + "/2"}},
        {"Register", facade + "register", user, {"signIn:" + user + "/0"}},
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
         {"countries:{\"countryCodeVOs\":[]}"}},
        {"QrWaiting", qr, R"({"code":"10000"})", {"qrWaiting"}},
        {"QrScanned", qr, R"({"code":"10001"})", {"1126:0/0"}},
        {"QrExpired", qr, R"({"code":"10004"})", {"1128:0/0"}},
        {"QrNumericCode", qr, R"({"code":10002})", {"1128:0/0"}},
        {"QrSignedIn",
         qr,
         R"({"code":"10006","accessToken":"t","userId":"1"})",
         {"signIn:{\"code\":\"10006\",\"accessToken\":\"t\",\"userId\":\"1\"}/0"}},
        {"QrUnknownCode", qr, R"({"code":"10007"})", {}},
        {"QrCode",
         kApi + "qrcodeservice.generateqrcode",
         R"({"url":"https://q.invalid/a.png","lgToken":"lg-1"})",
         {"qrPicture:https://q.invalid/a.png|lg-1"}},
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

void answer(UserLoginGatuHandler* handler, const ReplyCase& c) {
    CVGatuCell cell;
    cell.apiName = c.api;
    const rapidjson::Document data = parseJson(c.data);
    handler->onGatuSuccess(7, &cell, &data);
}

class HandlerReplies : public ::testing::TestWithParam<ReplyCase> {
protected:
    void SetUp() override {
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        g_seen.clear();
        recorder = std::make_unique<Recorder>();
        ASSERT_NE(recorder->window, nullptr);
    }
    void TearDown() override {
        recorder.reset();
        plat::messages::pumpPending();
    }
    std::unique_ptr<Recorder> recorder;
};

TEST_P(HandlerReplies, EachReplyReachesTheWindowThatAsked) {
    answer(recorder->newHandler(), GetParam());
    plat::messages::pumpPending();
    EXPECT_EQ(g_seen, GetParam().posted);
}

// The reply is on its way when the window ends: the window's object is freed before the main thread runs
// what was posted, so a reply that still reached it would be a use after free.
TEST_P(HandlerReplies, WithoutAWindowOrAfterItsEndNothingIsDelivered) {
    answer(new UserLoginGatuHandler(nullptr, {}), GetParam());
    answer(recorder->newHandler(), GetParam());
    recorder.reset();
    plat::messages::pumpPending();
    EXPECT_TRUE(g_seen.empty());
    // The lifeline alone: the handle still takes plain messages, replies with data are dropped.
    recorder = std::make_unique<Recorder>();
    answer(recorder->newHandler(), GetParam());
    recorder->lifeline.end();
    plat::messages::pumpPending();
    for (const std::string& seen : g_seen)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(seen[0]))) << seen;
}

INSTANTIATE_TEST_SUITE_P(Apis, HandlerReplies, ::testing::ValuesIn(replyCases()),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// Replies from four other threads at once while the main thread runs them and then ends the window: each
// is delivered before the end or dropped, never run on the freed window.
TEST(HandlerThreads, RepliesFromOtherThreadsRaceTheWindowsEndSafely) {
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    g_seen.clear();
    auto recorder = std::make_unique<Recorder>();
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, replies = recorder->replies(), window = recorder->window] {
            for (int i = 0; i < 50; ++i) {
                CVGatuCell cell;
                cell.apiName = "gatu.ruvarira.cuser.facade.corvouserservice.getcountrycode";
                const rapidjson::Document data = parseJson(R"({"countryCodeVOs":[]})");
                (new UserLoginGatuHandler(window, replies))->onGatuSuccess(1, &cell, &data);
                ++answered;
            }
        });
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return answered.load() >= 100; }, std::chrono::seconds(10)));
    const size_t before = g_seen.size();
    recorder.reset();
    for (std::thread& thread : threads) thread.join();
    plat::messages::pumpPending();
    EXPECT_EQ(g_seen.size(), before) << "nothing reached the window after its end";
    for (const std::string& seen : g_seen) EXPECT_EQ(seen, "countries:{\"countryCodeVOs\":[]}");
}

TEST(HandlerFailure, AFailureNamesTheApiAndMessageOnlyWhenThereIsAWindow) {
    CVThreadPool::GetInstance()->initMainThread(nullptr);
    g_seen.clear();
    Recorder recorder;
    for (const char* message : {"号码格式不对", ""}) {
        CVGatuCell cell;
        cell.apiName = "gatu.ruvarira.cuser.facade.corvouserservice.login";
        recorder.newHandler()->onGatuFailure(3, &cell, "FAIL_BIZ", message);
        (new UserLoginGatuHandler(nullptr, {}))->onGatuFailure(3, &cell, "FAIL_BIZ", message);
    }
    plat::messages::pumpPending();
    EXPECT_EQ(g_seen, (std::vector<std::string>{
                          "failed:gatu.ruvarira.cuser.facade.corvouserservice.login|号码格式不对",
                          "failed:gatu.ruvarira.cuser.facade.corvouserservice.login|"}));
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
    Recorder recorder;
    HWND window = recorder.window;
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
    setToastPresenter(nullptr);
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
