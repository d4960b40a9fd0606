// The modules driven from the bridge's real test page in a music web control: a picture chosen in the
// dialog reaches the test bucket and the page receives its address (or an error when the bucket refuses),
// and imported files played from the page raise the player's status event and the status call's reply.
#include "ImageBucket.h"
#include "Md5Hash.h"
#include "MediaModuleFixture.h"
#include "ObjectStorage.h"
#include "WebHarness.h"

namespace media_test {
namespace {

// Runs the bridge's test page in a real web control on top of the media environment, so a call
// travels from page script through the bridge to a module and its answer is read back from the
// page's RaRaduri lists. Dialog answers and songs are prepared before the script that needs them.
// Script results come back as JSON text, which is why expected strings carry their own quotes and
// numbers don't. Each control lives in an inner block, so it is gone before the test's remaining
// cleanup.
class MediaPages : public web_test::WebViewTest, public MediaEnvironment {
protected:
    void SetUp() override {
        web_test::WebViewTest::SetUp();
        startMedia(&home, nullptr);
    }
    void TearDown() override {
        // The web side goes down first, while the library, player and gateway set up by startMedia
        // are still there.
        web_test::WebViewTest::TearDown();
        stopMedia();
    }
};

TEST_F(MediaPages, APictureChosenForThePageIsStoredAndItsAddressArrives) {
    testsupport::ObjectStorage bucket{testsupport::ObjectStorage::fixtureCredentials()};
    // The upload address and the bucket's CA file are set before the page opens and put back at
    // the end, as both settings outlive the test's own objects.
    deployment::setImageBucketUrlForTests(bucket.uploadUrl());
    plat::cef::setExtraCaFile(bucket.caFile());
    const std::filesystem::path picture = temp.path() / "cover.png";
    std::filesystem::copy_file(media("cover.png"), picture);
    {
        auto control = openControl(service.url("/bridge.html"));
        CefRefPtr<CefBrowser> browser = waitForPage(*control);
        ASSERT_TRUE(browser);
        plat::dialogs::queueOpenFiles(plat::utf8ToWide(temp.path().string()), {L"cover.png"});
        script(browser, "bridgeCall('upload', 'image', {})");
        ASSERT_TRUE(waitForScript(browser, "RaRaduri.successes.length", "1"));
        // The key is the MD5 of the bucket's folder followed by the local path, so it depends on
        // where the picture lies and not on its bytes.
        const std::string key = Md5Hash(bucket.credentials().fileDir + picture.string()).toHexString();
        EXPECT_EQ(script(browser, "RaRaduri.successes[0].data.url"), "\"" + bucket.uploadUrl() + key + "\"");
        EXPECT_EQ(bucket.object(key), readFile(picture));

        // The bucket refuses the next one: the page hears an error.
        bucket.inject(testsupport::ObjectStorage::Fault::Forbidden);
        plat::dialogs::queueOpenFiles(plat::utf8ToWide(temp.path().string()), {L"cover.png"});
        script(browser, "bridgeCall('upload', 'image', {})");
        ASSERT_TRUE(waitForScript(browser, "RaRaduri.errors.length", "1"));
        // The refused upload must add an error and leave the earlier success as the sole one.
        EXPECT_EQ(script(browser, "RaRaduri.successes.length"), "1");
        EXPECT_EQ(control->bridge()->pendingCount(), 0u);
    }
    bucket.server().stop();
    deployment::resetImageBucketUrlForTests();
    plat::cef::setExtraCaFile("");
}

TEST_F(MediaPages, ImportedFilesPlayedFromThePageRaiseThePlayersStatus) {
    localSong(1);
    localSong(2);
    {
        auto control = openControl(service.url("/bridge.html"));
        CefRefPtr<CefBrowser> browser = waitForPage(*control);
        ASSERT_TRUE(browser);
        script(browser, "bridgeCall('event', 'subscribe', {eventName: 'PlayerStatusChangedEvent'})");
        script(browser, "bridgeCall('player', 'play', {audioIds: '1,2'})");
        // Compares the event's data as text, so the order of its keys counts as well; other events
        // may stand before or after it in the list.
        EXPECT_TRUE(waitForScript(
            browser,
            "RaRaduri.events.some(function (e) { return JSON.stringify(e.data) == "
            "'{\"playlist\":\"mainlist\",\"event\":\"PlayerStatusChangedEvent\",\"status\":\"play\"}'; })",
            "true"))
            << script(browser, "JSON.stringify(RaRaduri.events)");
        AudioPlayer* player = AudioPlayer::GetInstance();
        // Playback has to be past 200 before the status is asked for, so that progress is above 0.
        // The song is entered with a length of 2600, which leaves room to ask while the first one
        // is still current.
        ASSERT_TRUE(MediaEnvironment::pumpUntil(
            [&] { return player->isPlaying() && player->getCurrentPosition() > 200; }));
        script(browser, "bridgeCall('player', 'status', {})");
        // Waiting for exactly one success relies on the subscribe and play calls adding none of
        // their own.
        ASSERT_TRUE(waitForScript(browser, "RaRaduri.successes.length", "1"));
        EXPECT_EQ(script(browser, "RaRaduri.successes[0].data.status"), "\"play\"");
        EXPECT_EQ(script(browser, "RaRaduri.successes[0].data.currentSong.audioId"), "1");
        EXPECT_EQ(
            script(browser, "(function (p) { return p > 0 && p < 1; })(RaRaduri.successes[0].data.progress)"),
            "true")
            << script(browser, "JSON.stringify(RaRaduri.successes[0].data)");
    }
}

}  // namespace
}  // namespace media_test
