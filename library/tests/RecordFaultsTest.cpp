// What keeps the database file from use, as the library finds it and as the user reads it: at the start
// (the file's kind of damage, and that it is left as it is) and when a write is refused later (a data
// folder read-only or full, made real on scratch file systems; damage met by a later read).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "CVDataBase.h"
#include "LibraryTestEnv.h"
#include "RecordFaults.h"
#include "ScratchFileSystems.h"

namespace {

namespace fs = std::filesystem;

class RecordFaultsTest : public LibraryTest {
protected:
    std::unique_ptr<CVDataBase> open() {
        return std::make_unique<CVDataBase>(wide(shippedSchema()), wide(dbFile()));
    }
    // A good database of a few hundred kilobytes, its write-ahead log folded in and gone.
    void makeDatabase() {
        {
            auto db = open();
            ASSERT_TRUE(db->beginTransaction());
            for (int i = 0; i < 2000; ++i)
                db->save(L"song_info",
                         {{L"song_id", std::to_wstring(i)}, {L"song_name", std::wstring(80, L'a' + i % 26)}},
                         false);
            ASSERT_TRUE(db->commitTransaction());
        }
        rawQuery(dbFile(), "PRAGMA wal_checkpoint(TRUNCATE)");
        fs::remove(temp / "Corvo.db-wal");
        fs::remove(temp / "Corvo.db-shm");
    }
    std::wstring named() const { return L"数据库“" + wide(dbFile()) + L"”"; }

    std::vector<std::unique_ptr<testsupport::ScratchMount>> mounts;
};

// Each kind of file the start cannot use: the fault, the notice, and the file as it was after the library
// tried to read and write it.
TEST_F(RecordFaultsTest, TheStartNamesWhatItFoundAndLeavesTheFileAsItIs) {
    const struct {
        const char* name;
        std::function<void()> make;
        DataBaseFault fault;
        std::wstring notice;  // after "本地音乐库无法打开："
    } cases[] = {
        {"garbage", [&] { writeFile(dbFile(), std::string(4096, 'G')); }, DataBaseFault::kNotADatabase,
         named() + L"不是数据库文件，已原样保留"},
        {"cut in the middle",
         [&] {
             makeDatabase();
             fs::resize_file(dbFile(), fs::file_size(dbFile()) / 2);
         },
         DataBaseFault::kDamaged, named() + L"已损坏，已原样保留"},
        {"cut within its header",
         [&] {
             makeDatabase();
             fs::resize_file(dbFile(), 50);
         },
         DataBaseFault::kDamaged, named() + L"已损坏，已原样保留"},
        {"a folder in its place", [&] { fs::create_directories(dbFile() / "inside"); },
         DataBaseFault::kNotAFile, named() + L"的位置上是一个文件夹，已原样保留"},
        {"a good file", [&] { makeDatabase(); }, DataBaseFault::kNone, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dbFile());
        ASSERT_NO_FATAL_FAILURE(c.make());
        const bool folder = fs::is_directory(dbFile());
        const std::string bytes = folder ? std::string() : readFile(dbFile());
        {
            auto db = open();
            EXPECT_EQ(db->fault(), c.fault);
            EXPECT_EQ(recordfaults::databaseNotice(db->fault(), db->path(), db->faultReason()),
                      c.notice.empty() ? L"" : L"本地音乐库无法打开：" + c.notice);
            EXPECT_EQ(db->isUsable(),
                      c.fault != DataBaseFault::kNotADatabase && c.fault != DataBaseFault::kDamaged);
            db->save(L"song_info", {{L"song_id", L"x"}}, true);
            db->setValue(L"k", L"v", true);
            if (c.fault == DataBaseFault::kNone) continue;
            EXPECT_TRUE(db->select(L"song_info", {}, true).empty());
            // What a record not stored would be told.
            EXPECT_EQ(recordfaults::whyNotStored(*db) + L"，已原样保留", c.notice);
        }
        if (folder)
            EXPECT_TRUE(fs::is_directory(dbFile() / "inside"));
        else
            EXPECT_TRUE(readFile(dbFile()) == bytes) << "the file was changed";
    }
}

// A file whose damage shows only when a page of a table is read: found then, used no more, left as it is.
TEST_F(RecordFaultsTest, DamageMetByALaterReadStopsEveryWrite) {
    ASSERT_NO_FATAL_FAILURE(makeDatabase());
    // A page of the table's rows, overwritten; the first page (the tables' list) stays whole.
    const uintmax_t size = fs::file_size(dbFile());
    std::string bytes = readFile(dbFile());
    const size_t page = 4096;
    ASSERT_GT(size, 20 * page);
    for (size_t at = 10 * page; at < 12 * page; ++at) bytes[at] = static_cast<char>(0xA5);
    writeFile(dbFile(), bytes);
    auto db = open();
    EXPECT_EQ(db->fault(), DataBaseFault::kNone);
    EXPECT_TRUE(db->isUsable());
    db->select(L"song_info", {}, true);
    EXPECT_EQ(db->fault(), DataBaseFault::kDamaged);
    EXPECT_FALSE(db->isUsable());
    db->save(L"song_info", {{L"song_id", L"new"}}, true);
    db->setValue(L"k", L"v", true);
    db.reset();
    EXPECT_TRUE(readFile(dbFile()) == bytes) << "the file was changed";
}

// A good file in a data folder that cannot take a write: the write fails, and the folder is named with
// why; once the folder takes files again, the same write is stored.
TEST_F(RecordFaultsTest, ARefusedWriteNamesTheDataFolder) {
    const fs::path folder = temp / "data";
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full" : "read-only");
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (full) mounts.push_back(testsupport::ScratchMount::tmpfs(folder, 1 << 20));
        const fs::path file = folder / "Corvo.db";
        {
            CVDataBase db(wide(shippedSchema()), wide(file));
            db.setValue(L"k", L"before", true);
        }
        if (!full) mounts.push_back(testsupport::ScratchMount::readOnly(folder));
        if (!mounts.back()) {
            testsupport::reportNoScratchFileSystem();
            return;
        }
        if (full) mounts.back()->fill();
        CVDataBase db(wide(shippedSchema()), wide(file));
        EXPECT_EQ(db.fault(), DataBaseFault::kNone);
        ASSERT_TRUE(db.beginTransaction());
        // A row wider than the few bytes a full file system may have left.
        const bool saved =
            db.saveValues("no_table", {{"key", "k"}, {"value", std::string(64 * 1024, 'v')}}, false);
        const bool committed = saved && db.commitTransaction();
        if (!saved) {
            db.exec("ROLLBACK TRANSACTION;", false);
            db.close();
        }
        EXPECT_FALSE(committed);
        EXPECT_EQ(recordfaults::whyNotStored(db),
                  L"数据文件夹“" + wide(folder) + (full ? L"”空间不足" : L"”无法写入"));
        EXPECT_EQ(db.getValue(L"k", true), L"before");
        if (full)
            mounts.back()->unfill();
        else
            mounts.clear();
        db.setValue(L"k", L"after", true);
        EXPECT_EQ(db.getValue(L"k", true), L"after");
        mounts.clear();
    }
}

}  // namespace
