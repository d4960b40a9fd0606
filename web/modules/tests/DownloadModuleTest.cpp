// "download" over the real download manager and login: the queue as the page reads it, adding as a
// signed-in user (the result handler named after a single song) or after the login, the list
// operations, the quiet retry, and removing everything only once the confirm dialog is confirmed.
#include "ModuleHarness.h"

namespace modules_test {
namespace {

// Runs the page's download calls against a real queue whose transfers are held open, so that its
// state can be checked while songs are still in it. queueThree builds the common starting point,
// queued gives the ids in queue order, and statusOf gives one song's status, or 0 when it isn't
// queued. Apart from the replies, the tests watch the login windows, purchase prompts, toasts and
// confirm dialog that the harness records. The table-driven tests keep one queue across their
// rows, so a row's expected queue includes what earlier rows left.
class DownloadModule : public ModuleTest {
protected:
    // Songs 51..53 in the queue: 51 held mid-transfer, the others waiting behind it.
    void queueThree() {
        serveAudio("51");
        // The stall has to be set before the songs are added, as the transfer may start at once.
        stallNext("/51.mp3", 4000);
        for (const char* id : {"51", "52", "53"}) cacheSong(id);
        // With a user set, "add" queues the songs directly instead of opening the login window.
        users.setUserId("u1");
        call("download", "add", {{"songIds", "51,52,53"}});
        ASSERT_TRUE(pumpUntil([&] { return downloads->getDownloadTasks().size() == 3; }));
        // Progress above zero shows that 51 is really transferring, which the listing test relies
        // on.
        ASSERT_TRUE(pumpUntil([&] { return downloads->getDownloadTasks()[0]->getProgress() > 0; }));
        // Drops scripts sent so far, so that a test sees just the replies to its own calls.
        recorder.clear();
    }
    std::vector<std::string> queued() {
        std::vector<std::string> ids;
        for (const auto& task : downloads->getDownloadTasks())
            ids.push_back(task->getMusic() ? task->getMusic()->songId : "<none>");
        return ids;
    }
    int statusOf(const std::string& id) {
        CVMusicDownloader* task = downloads->findDownloader(id);
        return task ? task->getDownloadStatus() : 0;
    }
};

TEST_F(DownloadModule, TheQueueIsListedAsThePageReadsIt) {
    call("download", "getDownloadingItems");
    EXPECT_EQ(scripts(), std::vector<std::string>{success("[]")});
    queueThree();
    call("download", "getDownloadingItems");
    ASSERT_EQ(scripts().size(), 1u);
    const std::string script = scripts()[0];
    const std::string prefix = success("");
    // Cuts the result out of the reply, given that success places it two characters before the
    // script's end. If the empty reply has 30 characters and the JSON 200, the script has 230, and
    // the cut takes 200 characters from 28.
    const std::string json = script.substr(prefix.size() - 2, script.size() - prefix.size());
    const rapidjson::Document items = parseJson(json);
    ASSERT_TRUE(items.IsArray()) << script;
    ASSERT_EQ(items.Size(), 3u);
    const rapidjson::Value& running = items[0];
    EXPECT_EQ(getJsonString(running, "songId"), "51");
    ASSERT_TRUE(running["progress"].IsDouble());
    // The stalled transfer keeps the progress strictly between 0 and 1, so a fraction can be told
    // from a percentage or a finished download.
    EXPECT_GT(running["progress"].GetDouble(), 0.0);
    EXPECT_LT(running["progress"].GetDouble(), 1.0);
    EXPECT_EQ(running["downloadStatus"].GetInt(), CVMusicDownloader::kDownloading);
    // Members in the page's order; "songId" a text, "fileSize" always 10; then why a failed one found no
    // writable place (none here).
    EXPECT_EQ(jsonToString(items[2]), R"({"songId":"53","albumLogo":"","songName":"Song 53","artistName":)"
                                      R"("Artist 53","progress":0.0,"fileSize":10,"downloadStatus":1001,)"
                                      R"("failReason":""})");
    EXPECT_EQ(pending(), 0u);
}

TEST_F(DownloadModule, AddNamesItsHandlerAfterASingleSongAndWaitsForTheLogin) {
    serveAudio("62");
    // Keeps 62 in the queue for the later rows, which expect to find it there.
    stallNext("/62.mp3", 4000);
    cacheSong("61", "mp3", kFarFuture, 4);  // to be bought: the prompt names the song
    cacheSong("62");
    cacheSong("63");
    cacheSong("64");
    const struct {
        const char* name;
        std::string userBefore;
        std::string signsInAs;  // the login window's outcome; empty: cancelled
        std::vector<std::pair<std::string, std::string>> arguments;
        int loginWindows;
        std::vector<std::string> prompts;
        std::vector<std::string> queuedAfter;
    } cases[] = {
        {"single song to be bought", "u1", "", {{"songIds", "61"}}, 0, {"song:61"}, {}},
        // With several songs each is queued; a song's own refusal comes when its turn comes.
        {"several songs", "u1", "", {{"songIds", "61,62"}}, 0, {}, {"61", "62"}},
        {"no ids", "u1", "", {}, 0, {}, {"61", "62"}},
        {"logged out, login cancelled", "", "", {{"songIds", "63"}}, 1, {}, {"61", "62"}},
        {"logged out, then signed in", "", "u2", {{"songIds", "63"}}, 1, {}, {"61", "62", "63"}},
        {"logged out without ids", "", "u3", {}, 0, {}, {"61", "62", "63"}},
    };
    // The queue isn't reset between rows: 61 and 62 from the second row stay to the end, and 63
    // joins them once a login succeeds. The last row would sign in as u3 but opens no window, so a
    // call without ids ends before the login is asked for.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        users.setUserId(c.userBefore);
        loginWindowsSignIn(c.signsInAs);
        signIn.windows = {};
        prompts.prompts.clear();
        call("download", "add", c.arguments);
        settle();
        EXPECT_EQ(signIn.windows.made, c.loginWindows);
        // As many windows deleted as made means that none outlives its login, whether cancelled or
        // not.
        EXPECT_EQ(signIn.windows.deleted, c.loginWindows);
        // The owner is recorded when a window is made, so it is compared just in the rows that
        // expect one.
        if (c.loginWindows) {
            EXPECT_EQ(signIn.windows.owner, home.window);
        }
        EXPECT_EQ(prompts.prompts, c.prompts);
        EXPECT_EQ(queued(), c.queuedAfter);
        EXPECT_TRUE(scripts().empty());
        EXPECT_EQ(pending(), 0u);
    }
    // Two toasts for the whole table match the two rows that make the queue grow, so adding two
    // songs in one call toasts once.
    EXPECT_EQ(home.toasts(), (std::vector<std::wstring>{L"成功加入下载列表", L"成功加入下载列表"}));
}

TEST_F(DownloadModule, ListOperationsAndTheQuietRetry) {
    queueThree();
    call("download", "pauseAll");
    // "pauseAll" answers with an empty success, unlike the methods in the table below, which send
    // no script.
    EXPECT_EQ(scripts(), std::vector<std::string>{success("")});
    for (const char* id : {"51", "52", "53"}) EXPECT_EQ(statusOf(id), CVMusicDownloader::kPaused) << id;
    recorder.clear();
    const struct {
        const char* method;
        std::vector<std::pair<std::string, std::string>> arguments;
        std::vector<std::string> queuedAfter;
        std::map<std::string, int> statuses;
    } cases[] = {
        {"start", {{"songIds", "53"}}, {"51", "52", "53"}, {{"52", CVMusicDownloader::kPaused}}},
        {"pause", {{"songIds", "53"}}, {"51", "52", "53"}, {{"53", CVMusicDownloader::kPaused}}},
        {"pause", {}, {"51", "52", "53"}, {{"53", CVMusicDownloader::kPaused}}},
        {"remove", {{"songIds", "52,999"}}, {"51", "53"}, {}},
        {"remove", {}, {"51", "53"}, {}},
        {"retry", {{"songId", "999"}}, {"51", "53"}, {{"51", CVMusicDownloader::kPaused}}},
        {"retry", {}, {"51", "53"}, {{"51", CVMusicDownloader::kPaused}}},
        {"unknown", {{"songIds", "51"}}, {"51", "53"}, {{"51", CVMusicDownloader::kPaused}}},
    };
    // Each row starts from the queue the one before left. Starting 53 must leave 52 paused, the
    // unknown id 999 must not stop 52 from being removed, and calls without ids or with an unknown
    // method must change nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // Holds the started song back, so that 53 is still queued when the next row pauses it.
        if (std::string(c.method) == "start") stallNext("/53.mp3", 10);
        call("download", c.method, c.arguments);
        settle();
        EXPECT_EQ(queued(), c.queuedAfter);
        for (const auto& [id, status] : c.statuses) EXPECT_EQ(statusOf(id), status) << id;
        EXPECT_TRUE(scripts().empty());
        EXPECT_EQ(pending(), 0u);
    }
    // A retried download starts again without the "added" toast.
    stallNext("/51.mp3", 4000);
    // Earlier calls in this test may have toasted already, so the retry is checked against the
    // count before it.
    const size_t toastsBefore = home.toasts().size();
    call("download", "retry", {{"songId", "51"}});
    ASSERT_TRUE(pumpUntil([&] { return statusOf("51") == CVMusicDownloader::kDownloading; }));
    settle();
    EXPECT_EQ(home.toasts().size(), toastsBefore);
    EXPECT_TRUE(prompts.prompts.empty());
}

TEST_F(DownloadModule, RemoveAllOnlyOnceTheDialogIsConfirmed) {
    queueThree();
    setConfirmDialogFactory(nullptr);  // headless: no dialog, nothing removed
    call("download", "removeAll");
    settle();
    EXPECT_EQ(queued(), (std::vector<std::string>{"51", "52", "53"}));
    // The dialogs made here write into confirms, which the loop replaces in place before each
    // pass.
    setConfirmDialogFactory([this] { return std::make_unique<ModuleConfirm>(confirms); });
    // The cancelled pass has to come first, because the confirmed one empties the queue that both
    // need.
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        confirms = ConfirmLog();
        confirms.confirm = confirm;
        call("download", "removeAll");
        settle();
        // The order matters as well as the calls: the window has to exist before it is given its
        // type and centred, and showModal comes last because it returns when the dialog has
        // closed.
        EXPECT_EQ(confirms.events, (std::vector<std::string>{"create", "type:0", "center", "modal"}));
        EXPECT_EQ(confirms.parent, home.window);
        EXPECT_EQ(confirms.owner, home.window);
        EXPECT_EQ(confirms.title, L"ConfirmFrame");
        EXPECT_EQ(confirms.style, 0x10CF0000u);
        EXPECT_EQ(confirms.exStyle, 0x100u);
        // Counts the removal message at the main window: the module just shows the dialog, and the
        // queue is emptied through that message.
        EXPECT_EQ(home.removeAllMessages, confirm ? 1 : 0);
        EXPECT_EQ(queued().size(), confirm ? 0u : 3u);
        EXPECT_TRUE(scripts().empty());
        EXPECT_EQ(pending(), 0u);
    }
}

}  // namespace
}  // namespace modules_test
