// Tests of the file functions: deletion, folder creation, copying, enumeration and creation times.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "TempDir.h"
#include "WinFiles.h"
#include "WinUtf.h"

namespace fs = std::filesystem;

namespace {

// The tests build real files in a temporary folder of their own, call the Windows-style functions
// with wide paths and check the outcome through std::filesystem or a stream. Paths start as UTF-8
// on the disk side and are widened for each call, so the conversion is exercised along the way.
// Within a test the order matters, since later checks build on what earlier calls created, copied
// or deleted.
std::wstring w(const fs::path& p) { return plat::utf8ToWide(p.string()); }

// Creates the file or replaces its contents; binary mode writes the text byte for byte.
void touch(const fs::path& p, const std::string& text = "x") { std::ofstream(p, std::ios::binary) << text; }

TEST(WinFiles, DeleteFileNeverRemovesAFolder) {
    testsupport::TempDir temp;
    fs::create_directories(temp / "empty");
    touch(temp / "file");
    // The folder is empty on purpose: a plain remove would delete it, while a full one would
    // resist anyway.
    EXPECT_FALSE(DeleteFileW(w(temp / "empty").c_str()));
    EXPECT_TRUE(fs::is_directory(temp / "empty"));
    EXPECT_TRUE(DeleteFileW(w(temp / "file").c_str()));
    EXPECT_FALSE(fs::exists(temp / "file"));
    EXPECT_FALSE(DeleteFileW(w(temp / "file").c_str()));
}

TEST(WinFiles, CreateDirectoryResults) {
    testsupport::TempDir temp;
    touch(temp / "file");
    // The rows run in order: "existing folder" relies on the first row having created "a" along
    // with "b" and "c". Each kind of failure has its own code, so a file in the way differs from a
    // folder already there.
    const struct {
        const char* name;
        std::wstring path;
        int shResult;
    } cases[] = {
        {"nested", w(temp / "a" / "b" / "c"), ERROR_SUCCESS},
        {"existing folder", w(temp / "a"), ERROR_ALREADY_EXISTS},
        {"existing file", w(temp / "file"), ERROR_FILE_EXISTS},
        {"below a file", w(temp / "file" / "x"), ERROR_PATH_NOT_FOUND},
        {"relative", L"relative/folder", ERROR_BAD_PATHNAME},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SHCreateDirectoryExW(nullptr, c.path.c_str(), nullptr), c.shResult) << c.name;

    // The parent "x" does not exist yet, so this must fail without creating it; the next call then
    // makes "x" itself.
    EXPECT_FALSE(CreateDirectoryW(w(temp / "x" / "y").c_str(), nullptr)) << "one level only";
    EXPECT_TRUE(CreateDirectoryW(w(temp / "x").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(w(temp / "x").c_str(), nullptr)) << "already there";
    EXPECT_TRUE(PathFileExistsW(w(temp / "x").c_str()));
    EXPECT_TRUE(PathFileExistsW(w(temp / "file").c_str()));
    EXPECT_FALSE(PathFileExistsW(w(temp / "none").c_str()));
    EXPECT_FALSE(PathFileExistsW(L""));
}

TEST(WinFiles, CopyFileOverwritesOnlyWhenAllowed) {
    testsupport::TempDir temp;
    touch(temp / "src", "new");
    touch(temp / "dst", "old");
    // A third argument other than 0 means fail if the target exists; with 0 the same copy replaces
    // "old" by "new".
    EXPECT_FALSE(CopyFileW(w(temp / "src").c_str(), w(temp / "dst").c_str(), 1));
    EXPECT_TRUE(CopyFileW(w(temp / "src").c_str(), w(temp / "dst").c_str(), 0));
    std::ifstream in(temp / "dst");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");
    EXPECT_FALSE(CopyFileW(w(temp / "missing").c_str(), w(temp / "dst2").c_str(), 0));
    fs::create_directories(temp / "folder");
    EXPECT_FALSE(CopyFileW(w(temp / "folder").c_str(), w(temp / "dst3").c_str(), 0));
}

TEST(WinFiles, EnumeratesOneLevelWithFlagsAndCreationTimes) {
    testsupport::TempDir temp;
    touch(temp / "a.txt");
    // These three bytes are the UTF-8 form of U+6B4C, which the enumeration must return as a
    // single wide character.
    touch(temp / "\xE6\xAD\x8C.mp3");
    // Neither "deeper" nor "inner" may turn up in the results, because the search does not descend
    // into "sub".
    fs::create_directories(temp / "sub" / "deeper");
    touch(temp / "sub" / "inner");

    std::set<std::wstring> names;
    std::set<std::wstring> folders;
    WIN32_FIND_DATAW data{};
    // The pattern "*.*" matches every name, even one without a dot such as "sub".
    HANDLE find = FindFirstFileW((w(temp.path()) + L"/*.*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // FindFirstFileW has already filled data with the first entry, so the body runs before
    // FindNextFileW is asked for another.
    do {
        names.insert(data.cFileName);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.insert(data.cFileName);
        EXPECT_NE(data.dwFileAttributes, 0u);
        // File times count steps of 100 ns from 1601, so a present-day time always has a nonzero
        // high half.
        EXPECT_NE(data.ftCreationTime.dwHighDateTime, 0u);
    } while (FindNextFileW(find, &data));
    EXPECT_TRUE(FindClose(find));
    EXPECT_EQ(names, (std::set<std::wstring>{L".", L"..", L"a.txt", L"\u6B4C.mp3", L"sub"}));
    EXPECT_EQ(folders, (std::set<std::wstring>{L".", L"..", L"sub"}));

    find = FindFirstFileW((w(temp.path()) + L"/*.txt").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, L"a.txt");
    // With one match, the first call delivers it and the next reports the end; the handle still
    // has to be closed.
    EXPECT_FALSE(FindNextFileW(find, &data));
    FindClose(find);

    EXPECT_EQ(FindFirstFileW((w(temp / "missing") + L"/*.*").c_str(), &data), INVALID_HANDLE_VALUE);
}

TEST(WinFiles, CreationTimeIsTheBirthTimeNotTheLastWrite) {
    testsupport::TempDir temp;
    touch(temp / "f");
    const auto born = plat::files::creationTime(w(temp / "f"));
    ASSERT_TRUE(born);
    // Moving the write time far into the past must not move the creation time where births are kept.
    fs::last_write_time(temp / "f", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    const auto later = plat::files::creationTime(w(temp / "f"));
    ASSERT_TRUE(later);
    // Equal although the last write now lies 365 days back.
    EXPECT_EQ(CompareFileTime(&*born, &*later), 0);
    EXPECT_FALSE(plat::files::creationTime(w(temp / "missing")));

    // The low half comes first: a is 1 and b is 2^32, so the high half has to decide the
    // comparison.
    FILETIME a{1, 0}, b{0, 1};
    EXPECT_EQ(CompareFileTime(&a, &b), -1);
    EXPECT_EQ(CompareFileTime(&b, &a), 1);
    EXPECT_EQ(CompareFileTime(&a, &a), 0);
}

TEST(WinFiles, WideOpenTakesUnicodePaths) {
    testsupport::TempDir temp;
    // The last character lies outside the 16-bit range and takes four bytes in UTF-8, as the check
    // on the disk name spells out.
    const std::wstring path = w(temp.path()) + L"/\u6B4C\u66F2 \U0001F3B5.txt";
    FILE* f = _wfopen(path.c_str(), L"wb+");
    ASSERT_NE(f, nullptr);
    std::fputs("data", f);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(temp / "\xE6\xAD\x8C\xE6\x9B\xB2 \xF0\x9F\x8E\xB5.txt"));
    // Mode "rb" does not create a file, so a missing path gives null.
    EXPECT_EQ(_wfopen((w(temp.path()) + L"/missing").c_str(), L"rb"), nullptr);
}

}  // namespace
