// "localMusic", "importAudio" and "network" over the real library, download manager and importer: the
// exact count text, deletion by id (never by path), the folder reveal of the first local song only,
// imports through queued dialog answers reaching a subscribed page, and restarting every download.
#include "ModuleHarness.h"

namespace modules_test {
namespace {

class LocalModules : public ModuleTest {
protected:
    // Three downloads in the queue, the first held mid-transfer by a stalled body.
    void queueThreeDownloads() {
        serveAudio("31");
        // The stall has to be in place before addDownloads, or the first transfer could finish and
        // the queue would no longer hold three tasks.
        stallNext("/31.mp3", 4000);
        for (const char* id : {"31", "32", "33"}) cacheSong(id);
        RecordingHandler handler;
        downloads->addDownloads({"31", "32", "33"}, "l", false, &handler);
        // A failed ASSERT here leaves this helper alone; the calling test carries on with whatever
        // was queued.
        ASSERT_TRUE(pumpUntil([&] { return downloads->getDownloadTasks().size() == 3; }));
    }
};

TEST_F(LocalModules, GetCountRepliesTheSpacedTextAtOnce) {
    call("localMusic", "getCount");
    // Nothing is pumped between the call and this check, so a reply that was posted instead of
    // sent directly would fail. The odd spacing is part of the expected text.
    EXPECT_EQ(scripts(),
              std::vector<std::string>{success(R"({ "itunes":0,"localSong" : 0,"downloading" : 0 })")});
    importLocal("a.mp3");
    importLocal("b.mp3");
    queueThreeDownloads();
    recorder.clear();
    // The ticket "8" must come back in the reply, which is why success is given the same number
    // below.
    call("localMusic", "getCount", {}, "8");
    EXPECT_EQ(scripts(),
              std::vector<std::string>{success(R"({ "itunes":0,"localSong" : 2,"downloading" : 3 })", "8")});
    EXPECT_EQ(pending(), 0u);
}

TEST_F(LocalModules, DeleteRemovesTheChosenRecordsAndTheirFilesAndAlwaysReplies) {
    CVMusic* keep = importLocal("keep.mp3");
    CVMusic* gone = importLocal("gone.mp3");
    ASSERT_TRUE(keep && gone);
    // The paths are copied because the record behind gone is deleted by the last case, while its
    // file is still looked up at the end.
    const std::string keptPath = keep->localPath, gonePath = gone->localPath;
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> arguments;
        size_t localAfter;
    } cases[] = {
        {"no ids", {}, 2},
        {"empty ids", {{"ids", ""}}, 2},
        {"a path in place of an id", {{"ids", keptPath}}, 2},
        {"one id and an unknown one", {{"ids", std::to_string(gone->autoId) + ",999"}}, 1},
    };
    // The cases share one library and depend on their order: the first three must leave both
    // songs, so the one that really deletes comes last and takes the count from 2 to 1. Its
    // unknown 999 must not stop the valid id beside it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        call("localMusic", "delete", c.arguments);
        drain();
        // The success reply has empty data whether or not a record was removed, so the page can't
        // tell from it if an id matched.
        EXPECT_EQ(scripts(), std::vector<std::string>{success("")});
        EXPECT_EQ(library->getLocalMusics().size(), c.localAfter);
        EXPECT_EQ(pending(), 0u);
    }
    EXPECT_TRUE(std::filesystem::exists(keptPath));
    EXPECT_FALSE(std::filesystem::exists(gonePath));
}

TEST_F(LocalModules, OpenRevealsOnlyTheFirstLocalSongsFile) {
    // The comma and space in the name are deliberate: the text after "/select, " is not quoted,
    // and the path must still be read back whole.
    CVMusic* first = importLocal("a, b.mp3");
    CVMusic* second = importLocal("c.mp3");
    ASSERT_TRUE(first && second);
    const std::string both = std::to_string(first->autoId) + "," + std::to_string(second->autoId);
    const std::wstring reveal = L"/select, " + plat::utf8ToWide(first->localPath);
    const struct {
        const char* name;
        std::string ids;
        std::vector<std::wstring> parameters;
    } cases[] = {
        {"two local songs", both, {reveal}},
        {"unknown id first", "999," + std::to_string(first->autoId), {reveal}},
        {"unknown id", "999", {}},
        {"not a number", "../../etc", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing starts again for each case, as the comparison below expects just this case's
        // executions.
        plat::shell::startCapture();
        plat::debug::startCapture();
        recorder.clear();
        call("localMusic", "open", {{"id", c.ids}});
        std::vector<std::wstring> parameters;
        for (const auto& execution : plat::shell::captured()) {
            EXPECT_EQ(execution.owner, nullptr);
            EXPECT_EQ(execution.verb, L"open");
            EXPECT_EQ(execution.file, L"explorer.exe");
            EXPECT_EQ(execution.directory, L"");
            EXPECT_EQ(execution.showCommand, SW_SHOWNORMAL);
            EXPECT_EQ(plat::shell::selectedPath(execution.verb, execution.file, execution.parameters),
                      plat::utf8ToWide(first->localPath));
            EXPECT_TRUE(plat::debug::capturedContains(plat::wideToUtf8(execution.parameters)));
            parameters.push_back(execution.parameters);
        }
        // For the ids that match nothing the loop above has no executions to check, so this
        // comparison is what proves that no window was opened.
        EXPECT_EQ(parameters, c.parameters);
        EXPECT_TRUE(scripts().empty());
        EXPECT_EQ(pending(), 0u);
    }
}

TEST_F(LocalModules, ImportedFilesReachTheSubscribedPageThenTheCount) {
    for (const char* name : {"one.mp3", "two.mp3"})
        media::copyTo(media::fixture("notag.mp3"), temp / "pick" / name);
    // The page subscribes before the import starts; an event raised earlier would not reach it and
    // the wait below would time out.
    call("event", "subscribe", {{"eventName", "importedAudioChanged"}}, "1");
    // The dialog's answer is queued ahead of the call that opens it, since nobody is there to
    // choose files.
    plat::dialogs::queueOpenFiles(wide(temp / "pick"), {L"one.mp3", L"two.mp3"});
    call("importAudio", "file");
    ASSERT_TRUE(pumpUntil([&] {
        for (const std::string& script : scripts())
            if (script.find("importedAudioChanged") != std::string::npos) return true;
        return false;
    }));
    const auto shown = plat::dialogs::shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, plat::dialogs::Shown::kOpenFile);
    EXPECT_EQ(shown[0].owner, home.window);
    std::string event;
    // Keeps the last matching script, and both names are then looked for in that one, so the two
    // files must be reported together rather than in separate events.
    for (const std::string& script : scripts())
        if (script.find("importedAudioChanged") != std::string::npos) event = script;
    EXPECT_NE(event.find(R"("operation":"add")"), std::string::npos) << event;
    EXPECT_NE(event.find("one"), std::string::npos) << event;
    EXPECT_NE(event.find("two"), std::string::npos) << event;
    recorder.clear();
    call("localMusic", "getCount");
    EXPECT_EQ(scripts(),
              std::vector<std::string>{success(R"({ "itunes":0,"localSong" : 2,"downloading" : 0 })")});
}

TEST_F(LocalModules, FolderImportsTheFolderAndScanChangesNothing) {
    media::copyTo(media::fixture("notag.mp3"), temp / "folder" / "f.mp3");
    call("importAudio", "scan");
    // An absence is being tested, so posted work is delivered first; otherwise a late dialog or
    // import would go unseen.
    settle();
    EXPECT_TRUE(plat::dialogs::shown().empty());
    EXPECT_TRUE(library->getLocalMusics().empty());
    plat::dialogs::queueFolder(wide(temp / "folder"));
    call("importAudio", "folder");
    ASSERT_TRUE(pumpUntil([&] { return library->getLocalMusics().size() == 1; }));
    ASSERT_EQ(plat::dialogs::shown().size(), 1u);
    EXPECT_EQ(plat::dialogs::shown()[0].kind, plat::dialogs::Shown::kBrowseFolder);
    // An unknown method shows nothing.
    call("importAudio", "files");
    settle();
    // The list of shown dialogs still holds the folder dialog from above, so one means that
    // nothing was added.
    EXPECT_EQ(plat::dialogs::shown().size(), 1u);
    EXPECT_TRUE(scripts().empty());
    EXPECT_EQ(pending(), 0u);
}

TEST_F(LocalModules, AnyNetworkMethodRestartsEveryDownload) {
    queueThreeDownloads();
    for (const char* method : {"", "online", "anything"}) {
        SCOPED_TRACE(method);
        stallNext("/31.mp3", 4000);  // the restarted transfer stays under way too
        downloads->pauseAll();
        // Proves that all three are really paused, without which the check after the call could
        // pass with no restart.
        for (const auto& task : downloads->getDownloadTasks())
            ASSERT_EQ(task->getDownloadStatus(), CVMusicDownloader::kPaused);
        call("network", method);
        // Tests for "not paused" rather than one exact status, because the tasks need not all be
        // in the same state after a restart.
        for (const auto& task : downloads->getDownloadTasks())
            EXPECT_NE(task->getDownloadStatus(), CVMusicDownloader::kPaused);
        EXPECT_TRUE(scripts().empty());
        EXPECT_EQ(pending(), 0u);
    }
}

}  // namespace
}  // namespace modules_test
