// The common dialogs' stand-in: queued answers in the real dialogs' buffer forms, cancel when nothing
// is queued, the size limits, and the record of what was shown. The save dialog: the proposed path comes
// back unless the chooser picks another or cancels, and a choice that does not fit the caller's buffer is
// refused rather than cut.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "WinDialogs.h"

namespace {

// The tests fill OPENFILENAMEW or BROWSEINFOW as a program would, call the dialog function and
// check both the return value and the caller's buffer. Answers come from a queue first, then from
// an installed chooser. Without either, the open and folder dialogs cancel, while the save dialog
// accepts the proposed path. Queue, choosers and the record of shown dialogs outlive a single
// call, so the fixtures clear what their tests set.
class WinDialogs : public ::testing::Test {
protected:
    void TearDown() override { plat::dialogs::reset(); }
};

// The answer holds zeros between its parts, so it cannot be read as a C string. A buffer without
// two zeros in a row gives an empty string, which no expected answer equals.
std::wstring answerOf(const std::vector<wchar_t>& buffer) {
    // Up to and including the two zeros that end the answer.
    for (size_t i = 1; i < buffer.size(); ++i)
        if (buffer[i] == L'\0' && buffer[i - 1] == L'\0') return std::wstring(buffer.data(), i + 1);
    return {};
}

TEST_F(WinDialogs, OpenFileAnswersInTheDialogsBufferForm) {
    // The expected strings give their length because the literals contain zeros: "/music/a.mp3" is
    // 12 characters, plus two zeros makes 14. The offset is 7 in both forms, as the file name
    // starts after "/music/" or after "/music" and its zero.
    const struct {
        const char* name;
        std::wstring folder;
        std::vector<std::wstring> names;
        DWORD size;
        bool answered;
        std::wstring buffer;
        WORD offset;
    } cases[] = {
        {"one file: a full path", L"/music", {L"a.mp3"}, 100, true, std::wstring(L"/music/a.mp3\0\0", 14), 7},
        {"one file, folder with separator",
         L"/music/",
         {L"a.mp3"},
         100,
         true,
         std::wstring(L"/music/a.mp3\0\0", 14),
         7},
        {"several: folder then names",
         L"/music",
         {L"a.mp3", L"b.flac"},
         100,
         true,
         std::wstring(L"/music\0a.mp3\0b.flac\0\0", 21),
         7},
        {"nothing queued: cancelled", L"", {}, 100, false, L"", 0},
        {"too long for the buffer", L"/music", {L"a.mp3"}, 10, false, L"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row without names queues nothing and so tests the cancel.
        if (!c.names.empty()) plat::dialogs::queueOpenFiles(c.folder, c.names);
        std::vector<wchar_t> buffer(c.size, L'\0');
        OPENFILENAMEW dialog{};
        dialog.lpstrFile = buffer.data();
        // The size counts characters, not bytes. With 10, the 12 characters of "/music/a.mp3" do
        // not fit and the call fails.
        dialog.nMaxFile = c.size;
        EXPECT_EQ(GetOpenFileNameW(&dialog), c.answered ? TRUE : FALSE);
        if (c.answered) {
            EXPECT_EQ(answerOf(buffer), c.buffer);
            EXPECT_EQ(dialog.nFileOffset, c.offset);
        } else {
            // The buffer started out zeroed, so this shows that no part of a refused answer was
            // written.
            EXPECT_EQ(buffer[0], L'\0');
        }
    }
}

// With nothing queued the installed chooser answers with full paths; the caller gets them in the
// buffer form, with the request built from its structure. A queued answer still goes first.
TEST_F(WinDialogs, OpenFileAsksTheInstalledChooserWithTheCallersRequest) {
    std::vector<plat::dialogs::OpenRequest> requests;
    // One choice for each row of the cases below, in the same order. The last path has 7 + 200 + 4
    // = 211 characters, too many for the buffer of 100.
    std::vector<std::optional<plat::dialogs::OpenChoice>> choices = {
        plat::dialogs::OpenChoice{{L"/music/a.mp3", L"/music/b.flac"}, 1},
        plat::dialogs::OpenChoice{{L"/music/rock/a.mp3", L"/music/jazz/b.mp3"}, 0},
        plat::dialogs::OpenChoice{{L"/a.mp3", L"/b.mp3"}, 0},
        plat::dialogs::OpenChoice{{L"/music/one.ogg"}, 0},
        std::nullopt,
        plat::dialogs::OpenChoice{{std::wstring(L"/music/") + std::wstring(200, L'x') + L".mp3"}, 0},
    };
    // Moves on with each call of the chooser, so every row must reach the chooser exactly once to
    // stay in step with its choice.
    size_t next = 0;
    plat::dialogs::setOpenChooser([&](const plat::dialogs::OpenRequest& request) {
        requests.push_back(request);
        return choices[next++];
    });
    const struct {
        const char* name;
        BOOL answered;
        DWORD error;
        std::wstring buffer;
        // The offset points at the first name: 2 for the root, after "/" and its zero. The
        // extension points past the dot, so "/music/one.ogg" has its name at 7 and "ogg" at 11; it
        // stays 0 when several files are chosen.
        WORD offset, extension;
    } cases[] = {
        {"several in one folder", TRUE, 0, std::wstring(L"/music\0a.mp3\0b.flac\0\0", 21), 7, 0},
        {"several folders: the one holding them", TRUE, 0,
         std::wstring(L"/music\0rock/a.mp3\0jazz/b.mp3\0\0", 30), 7, 0},
        {"several at the root", TRUE, 0, std::wstring(L"/\0a.mp3\0b.mp3\0\0", 15), 2, 0},
        {"one: its full path", TRUE, 0, std::wstring(L"/music/one.ogg\0\0", 16), 7, 11},
        {"cancelled", FALSE, 0, L"", 0, 0},
        {"longer than the buffer", FALSE, FNERR_BUFFERTOOSMALL, L"", 0, 0},
    };
    // Pairs of a label and its patterns, each ended by a zero. The literal's own terminator adds
    // the empty string that closes the list.
    const wchar_t filter[] = L"音乐文件\0*.mp3;*.wav;\0无损\0*.flac;\0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<wchar_t> buffer(100, L'\0');
        OPENFILENAMEW dialog{};
        dialog.hwndOwner = reinterpret_cast<HWND>(0x42);
        dialog.lpstrFilter = filter;
        // Counted from 1 in the Windows structure but from 0 in the request, so 2 arrives as 1.
        dialog.nFilterIndex = 2;
        dialog.lpstrInitialDir = L"/music";
        dialog.lpstrFile = buffer.data();
        dialog.nMaxFile = 100;
        dialog.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT;
        EXPECT_EQ(GetOpenFileNameW(&dialog), c.answered);
        // Both a cancel and a too small buffer return FALSE; only this code tells them apart.
        EXPECT_EQ(CommDlgExtendedError(), c.error);
        if (c.answered) {
            EXPECT_EQ(answerOf(buffer), c.buffer);
            EXPECT_EQ(dialog.nFileOffset, c.offset);
            EXPECT_EQ(dialog.nFileExtension, c.extension);
        } else {
            EXPECT_EQ(buffer[0], L'\0');
        }
    }
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].owner, reinterpret_cast<HWND>(0x42));
    EXPECT_TRUE(requests[0].multiple);
    EXPECT_EQ(requests[0].filterIndex, 1u);
    EXPECT_EQ(requests[0].initialFolder, L"/music");
    using Filters = std::vector<std::pair<std::wstring, std::wstring>>;
    EXPECT_EQ(requests[0].filters, (Filters{{L"音乐文件", L"*.mp3;*.wav;"}, {L"无损", L"*.flac;"}}));

    // The chooser is still installed, so an unchanged request count proves that the queue goes
    // first.
    plat::dialogs::queueOpenFiles(L"/queued", {L"q.mp3"});
    std::vector<wchar_t> buffer(100, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = 100;
    EXPECT_TRUE(GetOpenFileNameW(&dialog));
    EXPECT_EQ(answerOf(buffer), std::wstring(L"/queued/q.mp3\0\0", 15));
    EXPECT_EQ(requests.size(), 6u) << "the queue answered, not the chooser";
    // The chooser holds references to this test's locals, which are gone before TearDown runs, so
    // it is removed here.
    plat::dialogs::setOpenChooser(nullptr);
}

TEST_F(WinDialogs, FolderBrowserAnswersAPathOfAnyLength) {
    // 7 + 400 = 407 characters, well beyond the 260 of MAX_PATH.
    const std::wstring deep = L"/music/" + std::wstring(400, L'x');
    plat::dialogs::queueFolder(L"/music/songs");
    plat::dialogs::queueFolder(deep);
    // The true flag makes this queued entry a cancel.
    plat::dialogs::queueFolder(L"", true);

    BROWSEINFOW browse{};
    wchar_t display[MAX_PATH] = {};
    browse.pszDisplayName = display;
    browse.lpszTitle = L"title";
    browse.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE first = SHBrowseForFolderW(&browse);
    ASSERT_NE(first, nullptr);
    wchar_t path[MAX_PATH];
    EXPECT_TRUE(SHGetPathFromIDListW(first, path));
    EXPECT_EQ(std::wstring(path), L"/music/songs");
    // The display name is just the last part of the path.
    EXPECT_EQ(std::wstring(display), L"songs");
    // The caller owns the returned item list and frees it once the path has been read.
    CoTaskMemFree(first);

    PIDLIST_ABSOLUTE second = SHBrowseForFolderW(&browse);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(SHGetPathFromIDListW(second, path));
    // The buffer still held the first folder, so the failed call must have emptied it.
    EXPECT_EQ(path[0], L'\0');
    std::vector<wchar_t> wide(1000);
    EXPECT_TRUE(SHGetPathFromIDListEx(second, wide.data(), static_cast<DWORD>(wide.size()), 0));
    EXPECT_EQ(std::wstring(wide.data()), deep);
    CoTaskMemFree(second);

    EXPECT_EQ(SHBrowseForFolderW(&browse), nullptr);  // cancelled
    EXPECT_EQ(SHBrowseForFolderW(&browse), nullptr);  // nothing queued

    // All four calls are recorded, the two that returned null included.
    const auto shown = plat::dialogs::shown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].kind, plat::dialogs::Shown::kBrowseFolder);
    EXPECT_EQ(shown[0].title, L"title");
    EXPECT_EQ(shown[0].flags, BIF_RETURNONLYFSDIRS);
}

// An empty choice makes the chooser leave the proposed path as it is. Without installChooser,
// accept and choice are not used.
struct SaveCase {
    const char* name;
    bool installChooser;
    bool accept;
    std::wstring choice;
    BOOL expected;
    std::wstring path;  // in the buffer afterwards
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

// The chooser captures locals of the test body by reference, so it must be gone before the next
// case runs.
class SaveDialog : public ::testing::TestWithParam<SaveCase> {
protected:
    void TearDown() override { plat::dialogs::setSaveChooser({}); }
};

TEST_P(SaveDialog, AnswersWithTheChoiceThatFits) {
    const SaveCase& c = GetParam();
    std::wstring seen;
    if (c.installChooser)
        plat::dialogs::setSaveChooser([&](HWND, std::wstring& path) {
            // The chooser gets the proposal in path and edits it in place. In the cancelled case
            // it changes path and then returns false, and the caller's buffer must still keep the
            // proposal.
            seen = path;
            if (!c.choice.empty()) path = c.choice;
            return c.accept;
        });
    wchar_t buffer[16] = L"/d/song.mp3";
    OPENFILENAMEW dialog{};
    dialog.lpstrFile = buffer;
    // Room for 15 characters and the terminator: "/e/abcdefghi.mp" has 15 and fits, one more
    // letter is refused and the proposal stays.
    dialog.nMaxFile = 16;
    EXPECT_EQ(GetSaveFileNameW(&dialog), c.expected);
    EXPECT_EQ(std::wstring(buffer), c.path);
    if (c.installChooser) {
        EXPECT_EQ(seen, L"/d/song.mp3");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveDialog,
    ::testing::Values(SaveCase{"no_chooser_keeps_the_proposal", false, true, L"", 1, L"/d/song.mp3"},
                      SaveCase{"another_path", true, true, L"/e/other.mp3", 1, L"/e/other.mp3"},
                      SaveCase{"cancelled", true, false, L"/e/other.mp3", 0, L"/d/song.mp3"},
                      // 16 characters with the terminator do not fit 16.
                      SaveCase{"too_long", true, true, L"/e/abcdefghij.mp", 0, L"/d/song.mp3"},
                      SaveCase{"exactly_fits", true, true, L"/e/abcdefghi.mp", 1, L"/e/abcdefghi.mp"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
