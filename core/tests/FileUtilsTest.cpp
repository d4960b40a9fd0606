// Tests of the file helpers: reading, folder creation, deletion, the oldest-file limit and atomic saves.
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <thread>

#include "CoreTestEnv.h"
#include "FileUtils.h"
#include "WinFiles.h"
#include "WritablePlace.h"

namespace fs = std::filesystem;

namespace {

// Runs the file helpers on real files in a folder named "files" under the test's temporary path,
// which SetUp creates before each test. The tests lay out files with writeBytes, pass paths to the
// helpers through wide, and check the outcome with std::filesystem, readBytes and the captured
// debug log. Tests that depend on age use makeFolder and createInOrder, which share last_: each
// new file must be later than the time held there. The save tests also write to /dev/full, so they
// check that the device node survives.
class FileUtils : public CoreTest {
protected:
    fs::path dir() const { return temp.path() / "files"; }

    void SetUp() override {
        CoreTest::SetUp();
        fs::create_directories(dir());
    }

    // Creates the file with a creation time strictly later than the last one made here (the file
    // system's clock ticks coarsely, so a file made at once may share its predecessor's time).
    void createInOrder(const fs::path& path) {
        // Bounds the retry loop: if creation times stopped advancing, the test fails after five
        // seconds instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (true) {
            writeBytes(path, "x");
            const auto t = plat::files::creationTime(wide(path));
            // An ASSERT here leaves only this helper; the calling test records the failure and
            // carries on.
            ASSERT_TRUE(t.has_value());
            // CompareFileTime gives 1 only when the first time is later, so an equal time (0) is
            // tried again. With last_ unset, the first file is accepted as it is.
            if (!last_ || CompareFileTime(&*t, &*last_) > 0) {
                last_ = t;
                return;
            }
            // The file must go before the next try, since writing over an existing one would keep
            // its creation time and the loop would never see a later one.
            fs::remove(path);
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "file times never advanced";
            std::this_thread::yield();
        }
    }

    void makeFolder(const fs::path& path) {
        fs::create_directories(path);
        // Makes the folder's time the one to beat, so the next createInOrder file is strictly
        // younger than the folder.
        last_ = plat::files::creationTime(wide(path));
    }

    std::optional<FILETIME> last_;
};

// The buffer from readFileBytes belongs to the caller and is released with delete[].
struct ArrayDeleter {
    void operator()(char* p) const { delete[] p; }
};

TEST_F(FileUtils, ReadFileBytesReturnsTheFileAndATrailingZero) {
    writeBytes(dir() / "empty", "");
    // The explicit length keeps the NUL in the middle; built from the literal alone, the string
    // would end after "a".
    writeBytes(dir() / "data", std::string("a\0b", 3));
    // Starts at a wrong value, so the 0 expected for the empty file shows that the call wrote the
    // count.
    DWORD count = 99;
    std::unique_ptr<char[], ArrayDeleter> empty(readFileBytes(wide(dir() / "empty"), &count));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(empty.get()[0], 0);

    std::unique_ptr<char[], ArrayDeleter> data(readFileBytes(wide(dir() / "data"), &count));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(count, 3u);
    // Compares four bytes although count is 3: the fourth is the added zero, which the count
    // leaves out.
    EXPECT_EQ(std::string(data.get(), 4), std::string("a\0b\0", 4));

    EXPECT_EQ(readFileBytes(wide(dir() / "missing"), &count), nullptr);
    EXPECT_EQ(readFileBytes(wide(dir()), &count), nullptr) << "a folder is not a readable file";
}

TEST_F(FileUtils, EnsureDirectoryCreatesParentsAndAcceptsWhatExists) {
    writeBytes(dir() / "file", "x");
    // A true result means that something exists at the path, not that it is a folder: the plain
    // file is accepted as well.
    const struct {
        const char* name;
        fs::path path;
        bool result;
    } cases[] = {
        {"nested new folders", dir() / "a" / "b" / "c", true},
        {"existing folder", dir(), true},
        {"existing file", dir() / "file", true},
        {"below a file", dir() / "file" / "sub", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ensureDirectory(wide(c.path)), c.result) << c.name;
        if (c.result) {
            EXPECT_TRUE(fs::exists(c.path)) << c.name;
        }
    }
}

// A folder that is empty or no full path is never made, written or emptied: nothing happens under the
// working directory (or the file-system root), whoever asks.
TEST_F(FileUtils, NoFolderIsMadeOrWrittenUnderTheWorkingDirectory) {
    const fs::path working = dir() / "working";
    fs::create_directories(working);
    writeBytes(working / "kept", "x");
    const fs::path before = fs::current_path();
    // The current directory belongs to the whole process. Results are collected in variables and
    // checked once the old directory is back.
    fs::current_path(working);
    const bool emptyMade = ensureDirectory(L"");
    const bool relativeMade = ensureDirectory(L"made/here");
    const PlaceFault emptyFault = checkWritableFolder(L"");
    const PlaceFault relativeFault = checkWritableFolder(L"written");
    const std::string data = "data";
    const bool saved = saveFileInFolder(data.data(), data.size(), L"", L"saved");
    // If an empty path or "." were taken as the current directory, these two calls would delete
    // "kept".
    deleteFolderContents(L"");
    deleteFolderContents(L".");
    fs::current_path(before);
    EXPECT_FALSE(emptyMade);
    EXPECT_FALSE(relativeMade);
    EXPECT_EQ(emptyFault, PlaceFault::kNoFolder);
    EXPECT_EQ(relativeFault, PlaceFault::kNoFolder);
    EXPECT_FALSE(saved);
    EXPECT_EQ(fs::directory_iterator(working)->path().filename(), "kept");
    // Exactly one entry means that none of "made", "written" and "saved" was created beside
    // "kept".
    EXPECT_EQ(std::distance(fs::directory_iterator(working), fs::directory_iterator()), 1);
}

TEST_F(FileUtils, FileExistsAndDeleteFileIfExists) {
    writeBytes(dir() / "f", "x");
    fs::create_directories(dir() / "empty-folder");
    EXPECT_TRUE(fileExists(wide(dir() / "f")));
    // Folders count as existing too, so a true answer does not promise a regular file.
    EXPECT_TRUE(fileExists(wide(dir() / "empty-folder")));
    EXPECT_FALSE(fileExists(wide(dir() / "nothing")));
    deleteFileIfExists(wide(dir() / "f"));
    deleteFileIfExists(wide(dir() / "empty-folder"));
    deleteFileIfExists(wide(dir() / "nothing"));
    EXPECT_FALSE(fs::exists(dir() / "f"));
    EXPECT_TRUE(fs::is_directory(dir() / "empty-folder")) << "a file delete never removes a folder";
}

TEST_F(FileUtils, DeleteFolderContentsKeepsFoldersAndDotFiles) {
    writeBytes(dir() / "a.jpg", "x");
    writeBytes(dir() / "b", "x");
    writeBytes(dir() / ".keep", "x");
    fs::create_directories(dir() / "empty");
    fs::create_directories(dir() / "full");
    writeBytes(dir() / "full" / "inner", "x");
    deleteFolderContents(wide(dir()));
    EXPECT_FALSE(fs::exists(dir() / "a.jpg"));
    EXPECT_FALSE(fs::exists(dir() / "b"));
    EXPECT_TRUE(fs::exists(dir() / ".keep"));
    EXPECT_TRUE(fs::is_directory(dir() / "empty"));
    EXPECT_TRUE(fs::exists(dir() / "full" / "inner")) << "sub-folders are not entered";
    deleteFolderContents(wide(dir() / "missing"));  // nothing to enumerate, nothing happens
}

TEST_F(FileUtils, DeleteOldestFileRemovesTheFirstCreatedOnlyWhenOverTheLimit) {
    // A folder and a dot-file older than every file must not count nor be chosen.
    makeFolder(dir() / "sub");
    createInOrder(dir() / ".hidden");
    // The creation order differs from the alphabetical one: choosing by name would remove a.bin,
    // choosing by age removes d.bin.
    for (const char* name : {"d.bin", "a.bin", "c.bin", "b.bin"}) createInOrder(dir() / name);

    // Were .hidden or sub counted, the total would pass four and a file would go.
    deleteOldestFile(wide(dir()), 4);
    EXPECT_TRUE(fs::exists(dir() / "d.bin")) << "four files and a maximum of four: nothing goes";

    // Four counted files exceed three, so one goes: d.bin, although .hidden and sub are older.
    deleteOldestFile(wide(dir()), 3);
    EXPECT_FALSE(fs::exists(dir() / "d.bin"));
    for (const char* name : {"a.bin", "c.bin", "b.bin", ".hidden"})
        EXPECT_TRUE(fs::exists(dir() / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir() / "sub"));

    deleteOldestFile(wide(dir()), 3);
    EXPECT_TRUE(fs::exists(dir() / "a.bin")) << "three files and a maximum of three: nothing goes";
}

TEST_F(FileUtils, SaveFileInFolderCreatesTheFoldersFirst) {
    const std::string data = "image bytes";
    const fs::path folder = dir() / "cache" / "image";
    EXPECT_TRUE(saveFileInFolder(data.data(), data.size(), wide(folder), L"cover.jpg"));
    EXPECT_EQ(readBytes(folder / "cover.jpg"), data);
    // The spelling "Suceess" has to match the logged text exactly, so the helper and these tests
    // must change together.
    EXPECT_TRUE(plat::debug::capturedContains("Save File Suceess: " + (folder / "cover.jpg").string()));

    writeBytes(dir() / "plain", "x");
    EXPECT_FALSE(saveFileInFolder(data.data(), data.size(), wide(dir() / "plain" / "sub"), L"f"));
}

TEST_F(FileUtils, SaveFileOverwritesAndReportsEveryFailure) {
    // The old content is 25 bytes and the new one 3, so a save that did not truncate would leave a
    // tail behind.
    writeBytes(dir() / "old", "a much longer old content");
    const std::string data = "new";
    EXPECT_TRUE(saveFile(data.data(), data.size(), wide(dir() / "old")));
    EXPECT_EQ(readBytes(dir() / "old"), "new");

    const std::string big(1 << 20, 'z');  // larger than the stream buffer: fwrite itself fails
    const struct {
        const char* name;
        fs::path path;
        const std::string* data;
    } failures[] = {
        {"missing parent", dir() / "no" / "such" / "file", &data},
        {"a folder", dir(), &data},
        {"full device, small write (fails at close)", "/dev/full", &data},
        {"full device, large write", "/dev/full", &big},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        // Each case needs a capture of its own, because the check for no "Suceess" must not meet
        // the line of an earlier successful save.
        plat::debug::startCapture();
        EXPECT_FALSE(saveFile(c.data->data(), c.data->size(), wide(c.path)));
        EXPECT_TRUE(plat::debug::capturedContains("Save File Fail: " + c.path.string()));
        EXPECT_FALSE(plat::debug::capturedContains("Suceess"));
    }
    struct stat st {};
    ASSERT_EQ(::stat("/dev/full", &st), 0) << "the device must never be removed";
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(FileUtils, SaveFileAtomicallyReplacesWholeOrLeavesTheOldFile) {
    writeBytes(dir() / "song.mp3", "old song");
    const std::string data(3 << 20, 's');
    EXPECT_TRUE(saveFileAtomically(data.data(), data.size(), wide(dir() / "song.mp3")));
    EXPECT_EQ(readBytes(dir() / "song.mp3"), data);
    EXPECT_TRUE(plat::debug::capturedContains("Save File Suceess: " + (dir() / "song.mp3").string()));
    // A null pointer is valid input when the size is 0, and the result is an existing, empty file.
    EXPECT_TRUE(saveFileAtomically(nullptr, 0, wide(dir() / "empty")));
    EXPECT_EQ(readBytes(dir() / "empty"), "");

    fs::create_directories(dir() / "taken");
    const struct {
        const char* name;
        fs::path path;
    } failures[] = {
        {"missing parent", dir() / "no" / "such" / "file"},
        {"a folder in the way", dir() / "taken"},
        {"a device in the way", "/dev/full"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        plat::debug::startCapture();
        EXPECT_FALSE(saveFileAtomically(data.data(), data.size(), wide(c.path)));
        EXPECT_TRUE(plat::debug::capturedContains("Save File Fail: " + c.path.string()));
    }
    // Nothing half-written is left behind, and the old files are as they were.
    EXPECT_TRUE(fs::is_directory(dir() / "taken"));
    // Unfinished saves would show up as names containing ".part-" in the target's own folder, so
    // only dir() is searched.
    for (const auto& entry : fs::directory_iterator(dir()))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
    struct stat st {};
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    // A rename onto the path would put a regular file where the device was, and stat would then no
    // longer report a character device.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
