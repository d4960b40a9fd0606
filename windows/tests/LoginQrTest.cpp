// The QR-code page against the test gateway: the picture shown, the poll chain (one at a time, 500 ms
// apart, ended by an expired code, resumed by a new one, never doubled by the return button), the views,
// and a sign-in by scan. The picture comes from a plain HTTP service on the loopback address.
#include <map>
#include <mutex>

#include "LoginWindowTesting.h"
#include "QrPicture.h"

namespace login_test {
namespace {

constexpr int kModulePixels = 6;  // a version-1 or -2 symbol with its quiet zone fits the 180-pixel control

class QrTest : public LoginWindowTest {
protected:
    void SetUp() override {
        LoginWindowTest::SetUp();
        pictures.setHandler(routes.handler());
        // Each new code is a QR picture of its token, drawn by the picture service when it is made.
        gateway.setResponder(kQrCodeApi, [this](const testsupport::GatewayCall&) {
            const int n = ++codesMade;
            const std::string token = "lg-secret-" + std::to_string(n);
            const std::string path = "/qr/" + std::to_string(n) + ".png";
            testsupport::QrPicture picture = testsupport::renderQrPicture(token, kModulePixels);
            routes.add(path, picture.png);
            {
                std::lock_guard hold(lock);
                qrPictures[token] = std::move(picture);
            }
            return R"({"url":")" + pictures.url(path + "?t=" + token) + R"(","lgToken":")" + token + R"("})";
        });
        gateway.setResponder(kQrLoginApi, [this](const testsupport::GatewayCall& call) {
            std::lock_guard hold(lock);
            polledTokens.push_back(call.modelText("lgToken"));
            std::string code = "10000";
            if (!script.empty()) {
                code = script.front();
                script.erase(script.begin());
            }
            if (code == "10006")
                return std::string(R"({"code":"10006","accessToken":"at-qr-5c2e91","userId":"880001"})");
            return R"({"code":")" + code + R"("})";
        });
    }
    void TearDown() override {
        closeWindow();
        pictures.stop();
        LoginWindowTest::TearDown();
    }

    void scriptCodes(std::vector<std::string> codes) {
        std::lock_guard hold(lock);
        script = std::move(codes);
    }
    size_t polls() {
        std::lock_guard hold(lock);
        return polledTokens.size();
    }
    std::string lastPolledToken() {
        std::lock_guard hold(lock);
        return polledTokens.empty() ? "" : polledTokens.back();
    }

    testsupport::FileRoutes routes;
    testsupport::LoopbackServer pictures;
    std::atomic<int> codesMade{0};
    std::mutex lock;
    std::vector<std::string> script;                           // guarded by lock
    std::vector<std::string> polledTokens;                     // guarded by lock
    std::map<std::string, testsupport::QrPicture> qrPictures;  // by token, guarded by lock
};

TEST_F(QrTest, TheCodesPictureIsShownAndAScanThenAConfirmationSignsIn) {
    scriptCodes({"10000", "10000"});
    open();
    ASSERT_TRUE(pumpUntil([&] { return std::wstring(find(L"login_code")->GetBkImage()).size() > 0; }))
        << "the picture reaches the page";
    const dui::testing::Image image = dui::testing::render(hwnd);
    const RECT r = find(L"login_code")->GetPos();
    testsupport::QrPicture served;
    {
        std::lock_guard hold(lock);
        ASSERT_EQ(qrPictures.count("lg-secret-1"), 1u);
        served = qrPictures["lg-secret-1"];
    }
    // The picture fills its control: sample each module's centre, scaled from picture to control.
    const double scaleX = double(r.right - r.left) / served.pixelSize();
    const double scaleY = double(r.bottom - r.top) / served.pixelSize();
    const int origin = testsupport::QrPicture::kQuietZone * kModulePixels;
    int mismatches = 0;
    for (int y = 0; y < served.symbolWidth(); ++y)
        for (int x = 0; x < served.symbolWidth(); ++x) {
            const double cx = origin + (x + 0.5) * kModulePixels, cy = origin + (y + 0.5) * kModulePixels;
            const uint32_t rgb = image.rgb(r.left + int(cx * scaleX), r.top + int(cy * scaleY));
            mismatches += ((rgb & 0xFF) < 128) != served.modules[y][x];
        }
    EXPECT_EQ(mismatches, 0) << "the modules on screen are the served ones";
    ASSERT_TRUE(pumpUntil([&] { return polls() >= 2; }));
    EXPECT_EQ(lastPolledToken(), "lg-secret-1");
    scriptCodes({"10001", "10006"});
    ASSERT_TRUE(pumpUntil([&] { return visible(L"sucess_tip"); }));
    EXPECT_EQ(textOf(L"scan_success"), L"扫码成功");
    EXPECT_FALSE(visible(L"login_code"));
    EXPECT_FALSE(find(L"check_code_tip")->IsVisible()) << "the first scan dismisses the hint";
    ASSERT_TRUE(waitClosed());
    expectSignedIn("at-qr-5c2e91", "880001");
    EXPECT_EQ(IniStore::getInfoString("ACCOUNT", ""), "");
    EXPECT_EQ(IniStore::getInfoString("PHONENUM", ""), "");
    expectNoSecret({"at-qr-5c2e91", "lg-secret-1"});
}

TEST_F(QrTest, AnExpiredCodeEndsPollingUntilANewCodeIsAskedFor) {
    scriptCodes({"10003"});
    open();
    ASSERT_TRUE(pumpUntil([&] { return visible(L"code_fail_show"); }));
    const size_t afterExpiry = polls();
    EXPECT_EQ(afterExpiry, 1u);
    EXPECT_FALSE(window->pollChainRunning());
    // Nothing polls while the code is dead: wait past several poll periods.
    pumpUntil([] { return false; }, 1500ms);
    EXPECT_EQ(polls(), afterExpiry);
    click(L"update_code");
    EXPECT_FALSE(visible(L"code_fail_show"));
    ASSERT_TRUE(pumpUntil([&] { return polls() > afterExpiry; }));
    EXPECT_EQ(lastPolledToken(), "lg-secret-2") << "the new code's token";
}

// A code that cannot be had, or a poll that fails, is said over the code with the refresh button, on the
// page the user looks at; the refresh asks again, and an expired code still reads as expired.
TEST_F(QrTest, AFailedCodeRequestOrPollIsShownOnTheQrPage) {
    gateway.inject(kQrCodeApi, testsupport::GatewayFault::businessFailure("FAIL_BIZ_BUSY", "服务繁忙"));
    open();
    ASSERT_TRUE(pumpUntil([&] { return visible(L"code_fail_show"); }));
    EXPECT_EQ(textOf(L"code_fail_text"), L"服务繁忙");
    EXPECT_TRUE(visible(L"update_code"));
    EXPECT_EQ(textOf(L"account_show_tip"), L"") << "not on the hidden manual page";
    EXPECT_EQ(callsOf(kQrLoginApi).size(), 0u);

    // The refresh gets a code; its first poll fails without a message.
    gateway.inject(kQrLoginApi, testsupport::GatewayFault::businessFailure("FAIL_BIZ_X", ""));
    click(L"update_code");
    EXPECT_FALSE(visible(L"code_fail_show"));
    ASSERT_TRUE(pumpUntil([&] { return visible(L"code_fail_show"); }));
    EXPECT_EQ(textOf(L"code_fail_text"), L"接口请求出错！");
    EXPECT_EQ(callsOf(kQrLoginApi).size(), 1u);
    EXPECT_FALSE(window->pollChainRunning());

    scriptCodes({"10003"});
    click(L"update_code");
    EXPECT_FALSE(visible(L"code_fail_show"));
    ASSERT_TRUE(pumpUntil([&] { return callsOf(kQrLoginApi).size() >= 2 && visible(L"code_fail_show"); }));
    EXPECT_EQ(textOf(L"code_fail_text"), L"二维码已失效");
}

TEST_F(QrTest, TheReturnButtonNeverStartsASecondPollChain) {
    scriptCodes({"10001"});
    open();
    ASSERT_TRUE(pumpUntil([&] { return visible(L"login_code_return"); }));
    for (int press = 0; press < 5; ++press) {
        if (!visible(L"login_code_return_btn")) {
            // After the first press the scanned view is gone; the button is pressed through its view again.
            find(L"login_code_return")->SetVisible(true);
        }
        click(L"login_code_return_btn");
    }
    EXPECT_FALSE(qrPollingConfirmed.load()) << "until the new code's first waiting status";
    ASSERT_TRUE(pumpUntil([&] { return codesMade.load() >= 6; }));
    // One chain: at most one poll per 500 ms over two seconds, whatever the presses did.
    const size_t before = polls();
    const auto start = std::chrono::steady_clock::now();
    pumpUntil([] { return false; }, 2000ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const size_t limit = static_cast<size_t>(elapsed / std::chrono::milliseconds(500)) + 1;
    EXPECT_LE(polls() - before, limit);
    EXPECT_GE(polls() - before, 1u) << "the chain went on";
    // The chain moves to the token of the code the window asked for last (on a loaded machine its first
    // poll may come late). The service numbers codes as their requests reach it, which need not be the
    // order the window sent them in, so the window's own token is the measure; an older answer arriving
    // after the newest must not take its place.
    ASSERT_TRUE(pumpUntil([&] { return UserLoginGatuHandler::liveCount() == 0; }));
    settle();
    const std::string current = window->qrToken();
    EXPECT_NE(current, "lg-secret-1") << "a new code after the presses";
    EXPECT_TRUE(pumpUntil([&] { return lastPolledToken() == current; }))
        << "with the window's token " << current << ", not " << lastPolledToken();
    EXPECT_TRUE(qrPollingConfirmed.load()) << "a waiting status confirmed the new code";
}

TEST_F(QrTest, AnOlderCodeAnsweredAfterTheNewestNeverReplacesIt) {
    scriptCodes({"10001"});
    open();
    ASSERT_TRUE(pumpUntil([&] { return visible(L"login_code_return"); }));
    // The next code's answer is held back; the one asked for after it comes at once.
    gateway.inject(kQrCodeApi, testsupport::GatewayFault::stall(), 1);
    click(L"login_code_return_btn");
    ASSERT_TRUE(pumpUntil([&] { return codesMade.load() >= 2; }));
    find(L"login_code_return")->SetVisible(true);
    click(L"login_code_return_btn");
    ASSERT_TRUE(pumpUntil([&] { return window->qrToken() == "lg-secret-3"; })) << window->qrToken();
    // Now the older answer arrives.
    gateway.releaseStalls();
    ASSERT_TRUE(pumpUntil([&] { return UserLoginGatuHandler::liveCount() == 0; }));
    settle();
    EXPECT_EQ(window->qrToken(), "lg-secret-3");
    EXPECT_TRUE(pumpUntil([&] { return lastPolledToken() == "lg-secret-3"; })) << lastPolledToken();
    pumpUntil([] { return false; }, 600ms);
    EXPECT_EQ(lastPolledToken(), "lg-secret-3") << "the older code is never polled";
}

TEST_F(QrTest, ALateScanAfterTheReturnButtonLeavesThePageAlone) {
    scriptCodes({"10001"});
    open();
    ASSERT_TRUE(pumpUntil([&] { return visible(L"login_code_return"); }));
    click(L"login_code_return_btn");
    EXPECT_TRUE(visible(L"login_code"));
    // The answer to the poll already under way says "scanned" once more, before any waiting status.
    ::PostMessageW(hwnd, kMsgQrScanned, 0, 0);
    settle();
    EXPECT_TRUE(visible(L"login_code"));
    EXPECT_FALSE(visible(L"sucess_tip"));
    EXPECT_EQ(textOf(L"scan_success"), L"扫码登录");
}

TEST_F(QrTest, ClosingWithAPollAndAPictureInFlightStoresNothingAndLeaksNothing) {
    gateway.inject(kQrLoginApi, testsupport::GatewayFault::stall(), 5);
    open();
    ASSERT_TRUE(pumpUntil([&] { return window->pollChainRunning(); }));
    // The stalled poll has reached the gateway (a call arriving after the release would wait for the
    // next one).
    ASSERT_TRUE(waitForCallOf(kQrLoginApi));
    window->Close(0);
    ASSERT_TRUE(waitClosed());
    gateway.releaseStalls();
    // The stalled poll's reply is still on its way to its handler, which goes with it.
    ASSERT_TRUE(pumpUntil([] { return UserLoginGatuHandler::liveCount() == 0; }));
    drainMainThread();
    EXPECT_FALSE(window->loginSucceeded());
    EXPECT_EQ(CVAccountRecord::GetInstance().getAuthToken(), "");
}

}  // namespace
}  // namespace login_test
