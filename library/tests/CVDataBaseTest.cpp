// The local database: tables from the schema file, statements from maps with bound values, the lock
// around every connection, and the batch queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "CVDataBase.h"
#include "CVDataBaseBatchAction.h"
#include "CVJson.h"
#include "LibraryTestEnv.h"

using namespace std::chrono_literals;

namespace {

// The tests look at one database from two sides: through CVDataBase, and through rawQuery, which
// runs SQL on the file by its path. What CVDataBase claims to have stored or refused is so checked
// against the file itself.
class DataBaseTest : public LibraryTest {
protected:
    std::unique_ptr<CVDataBase> openShipped() {
        return std::make_unique<CVDataBase>(wide(shippedSchema()), wide(dbFile()));
    }
    std::vector<std::string> tableColumns(const std::string& table) {
        return column(rawQuery(dbFile(), "PRAGMA table_info(" + table + ")"), 1);
    }
};

// Byte order, not alphabetical order: "artistLogo" stands before "artist_id" because 'L' (0x4C) is
// less than '_' (0x5F), and "album_logo" before "album_logoS" because it is a prefix of it.
const std::vector<std::string> kAudioInfoColumns = {
    "album_id", "album_logo", "album_logoS", "album_name", "artistLogo", "artist_id", "artist_name",
    "auto_id",  "item_id",    "length",      "local_file", "singers",    "song_id",   "song_name"};

TEST_F(DataBaseTest, CreatesTheSchemaTablesWithColumnsInByteOrder) {
    // The shipped file, and the same tables with every column list reversed.
    std::string reversed = readFile(shippedSchema());
    {
        rapidjson::Document doc;
        doc.Parse(reversed.c_str());
        for (auto& table : doc["tables"].GetArray()) {
            auto cols = table["cols"].GetArray();
            std::reverse(cols.Begin(), cols.End());
        }
        reversed = jsonToString(doc);
    }
    for (const std::string& schema : {readFile(shippedSchema()), reversed}) {
        // The tables are created with IF NOT EXISTS, so a file kept from the first round would
        // hide what the reversed schema does.
        std::filesystem::remove(dbFile());
        writeFile(temp / "schema.json", schema);
        CVDataBase db(wide(temp / "schema.json"), wide(dbFile()));
        // The list must match exactly. It also shows that auto_id does without SQLite's
        // AUTOINCREMENT, which would add a table of its own, sqlite_sequence.
        EXPECT_EQ(
            column(rawQuery(dbFile(), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"), 0),
            (std::vector<std::string>{"audio_info", "list_items", "no_table", "song_info"}));
        EXPECT_EQ(tableColumns("audio_info"), kAudioInfoColumns);
        EXPECT_EQ(tableColumns("song_info"),
                  (std::vector<std::string>{"album_id", "album_logo", "album_logoS", "album_name",
                                            "artistLogo", "artist_id", "artist_name", "length", "qualitys",
                                            "singers", "song_id", "song_name"}));
        EXPECT_EQ(db.schemaVersion(), 1);
        EXPECT_EQ(rawQuery(dbFile(), "PRAGMA journal_mode"), Table{{"wal"}});
        EXPECT_EQ(loggedLines("Database schema"), 0u) << "a sound schema says nothing";
    }
}

TEST_F(DataBaseTest, TheDatabaseAssignsLocalIdsAndKeepsOneRowPerSong) {
    auto db = openShipped();
    // Neither save names an auto_id, so the database hands out 1 and then 2; the maximum of 2
    // shows that the second save added a row and did not overwrite the first.
    for (int i = 0; i < 2; ++i) db->save(L"audio_info", {{L"song_name", L"x"}}, true);
    EXPECT_EQ(db->executeQueryValues("select max(auto_id) from audio_info", true).rows,
              (std::vector<std::vector<std::string>>{{"2"}}));
    // An expression without an alias is named by its own text, so callers find the result under
    // "max(auto_id)".
    EXPECT_EQ(db->executeQueryValues("select max(auto_id) from audio_info", true).columns,
              std::vector<std::string>{"max(auto_id)"});
    db->save(L"song_info", {{L"song_id", L"7"}, {L"song_name", L"first"}}, true);
    // The same song_id again replaces the row. The query below has no condition, so a second row
    // for song 7 would show up in it.
    db->save(L"song_info", {{L"song_id", L"7"}, {L"song_name", L"second"}}, true);
    EXPECT_EQ(rawQuery(dbFile(), "SELECT song_name FROM song_info"), Table{{"second"}});
}

TEST_F(DataBaseTest, SchemaFilesThatCannotBeUsedGiveNoTables) {
    // In the odd entries, 7 is no object and {"cols":[]} has no name, so both are passed over. The
    // first "t" keeps only "a" of its columns, and the later "t" then takes its place with "b". A
    // null `logged` means that the lines about undeclared tables are checked instead.
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        std::vector<std::string> tables;
        const char* logged;
    } cases[] = {
        {"missing file", nullptr, {}, "Database schema unreadable"},
        {"not JSON", "{\"tables\": [", {}, "JsonParse Error: "},
        {"root not an object", "[1,2]", {}, "Database schema is not an object"},
        {"\"tables\" not an array", R"({"tables":7})", {}, "Database schema has no \"tables\" array"},
        {"odd entries",
         R"({"version":"x","tables":[7,{"cols":[]},{"tableName":"t","cols":[{"type":"i"},3,
            {"field":"a"}]},{"tableName":"t","cols":[{"field":"b","type":"i","notnull":"1","default":"4"}]},
            {"tableName":"u"}]})",
         {"t"},
         nullptr},  // "u" has no columns: SQLite refuses it, and nothing else is affected
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dbFile());
        plat::debug::startCapture();
        const auto schema = temp / "odd.json";
        // The cases share one schema path, so a case without text has to find the path empty
        // whatever ran before it.
        std::filesystem::remove(schema);
        if (c.text) writeFile(schema, c.text);
        CVDataBase db(wide(schema), wide(dbFile()));
        if (c.logged) {
            EXPECT_EQ(loggedLines(c.logged), 1u);
        } else {
            // Every table of the library's records is missing from it, and each is named.
            for (const char* table : {"audio_info", "song_info", "list_items", "no_table"})
                EXPECT_EQ(
                    loggedLines("Database schema declares no table " + std::string(table) + " with columns"),
                    1u)
                    << table;
        }
        // No case declares song_info or no_table, so reads must come back empty and writes must be
        // dropped without harm to the caller.
        EXPECT_TRUE(db.select(L"song_info", {}, true).empty());
        db.save(L"song_info", {{L"song_id", L"1"}}, true);
        db.setValue(L"k", L"v", true);
        EXPECT_EQ(db.getValue(L"k", true), L"");
        if (c.tables.empty()) {
            EXPECT_FALSE(std::filesystem::exists(dbFile()));  // nothing stored, not even an empty file
            continue;
        }
        EXPECT_EQ(
            column(rawQuery(dbFile(), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"), 0),
            c.tables);
        EXPECT_EQ(tableColumns("t"), std::vector<std::string>{"b"});  // the later table replaced the earlier
        // The short type "i" becomes INTEGER, "notnull":"1" becomes "not null", and the default is
        // written without quotes.
        EXPECT_EQ(db.getTable(std::string_view("t"))->createSql(),
                  "CREATE TABLE IF NOT EXISTS t(b INTEGER default 4 not null );");
        // The version is the text "x", which is no number and reads as 0.
        EXPECT_EQ(db.schemaVersion(), 0);
    }
}

TEST_F(DataBaseTest, ValuesAreBoundNeverSpliced) {
    auto db = openShipped();
    const std::wstring tricky[] = {L"it's",
                                   L"say \"hi\"",
                                   L"a;b",
                                   L"x'); DELETE FROM list_items;--",
                                   L"%",
                                   L"_",
                                   L"\u6b4c \U0001F3B5",
                                   L"trailing space ",
                                   L"1 OR 1=1"};
    for (const std::wstring& value : tricky)
        db->save(L"list_items", {{L"item_id", value}, {L"list_id", L"main"}, {L"list_type", L"2"}}, true);
    // A row outside the tricky set. If "%" were taken as a pattern, or "1 OR 1=1" as SQL, the
    // query for it would return this row too and the count of 1 below would fail.
    db->save(L"list_items", {{L"item_id", L"plain"}, {L"list_id", L"main"}}, true);
    ASSERT_EQ(db->select(L"list_items", {}, true).size(), std::size(tricky) + 1);
    for (const std::wstring& value : tricky) {
        SCOPED_TRACE(plat::wideToUtf8(value));
        const CVDataBase::Rows rows = db->select(L"list_items", {{L"item_id", value}}, true);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].at(L"item_id"), value);
    }
    // Spliced into the statement, either of these values could empty the table. Bound, each
    // removes just its own row: of the 10 rows stored, 8 are left, which is the nine tricky ones
    // less one.
    db->deleteRows(L"list_items", {{L"item_id", L"x'); DELETE FROM list_items;--"}}, true);
    db->deleteRows(L"list_items", {{L"item_id", L"1 OR 1=1"}}, true);
    EXPECT_EQ(db->select(L"list_items", {}, true).size(), std::size(tricky) - 1);
    // A key with a quote is a key like any other.
    db->setValue(L"o'key", L"v;1", true);
    EXPECT_EQ(db->getValue(L"o'key", true), L"v;1");
}

TEST_F(DataBaseTest, RowsReadAsTheyWereStored) {
    auto db = openShipped();
    EXPECT_EQ(db->getValue(L"never", true), L"");
    db->setValue(L"cur_list_name", L"main", true);
    // A second value for the same key replaces the first; the raw query would show two rows if it
    // had been added beside it.
    db->setValue(L"cur_list_name", L"roam", true);
    EXPECT_EQ(rawQuery(dbFile(), "SELECT key, value FROM no_table"), (Table{{"cur_list_name", "roam"}}));
    EXPECT_EQ(db->getValue(L"cur_list_name", true), L"roam");

    // Columns never written are NULL and read as empty texts.
    db->save(L"list_items", {{L"item_id", L"5"}}, true);
    const CVDataBase::Rows rows = db->select(L"list_items", {}, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at(L"list_type"), L"");
    // The raw query tells NULL from a stored empty text, which select cannot, since it reads both
    // as empty.
    EXPECT_EQ(rawQuery(dbFile(), "SELECT list_type FROM list_items"), Table{{"<null>"}});

    // A save with a where map updates the matching rows, or inserts when none matches.
    const CVDataBase::Row five{{L"item_id", L"5"}};
    // The where map finds the row of item 5, so only item_type changes; item_id stays, though the
    // values do not name it.
    db->save(L"list_items", {{L"item_type", L"2"}}, true, &five);
    const CVDataBase::Row six{{L"item_id", L"6"}};
    // No row matches item 6, so this one inserts. The values carry item_id themselves, so the new
    // row has its id.
    db->save(L"list_items", {{L"item_id", L"6"}, {L"item_type", L"1"}}, true, &six);
    EXPECT_EQ(rawQuery(dbFile(), "SELECT item_id, item_type FROM list_items ORDER BY item_id"),
              (Table{{"5", "2"}, {"6", "1"}}));
    // The new values come first and the condition second: only item 6 has item_type 1, so only it
    // moves to "roam".
    db->updateRows(L"list_items", {{L"list_id", L"roam"}}, {{L"item_type", L"1"}}, true);
    EXPECT_EQ(rawQuery(dbFile(), "SELECT item_id FROM list_items WHERE list_id = 'roam'"), Table{{"6"}});

    // An empty where map reads and deletes every row; unknown tables and columns do nothing.
    EXPECT_TRUE(db->select(L"no_such_table", {}, true).empty());
    // An unknown column must stop the whole delete. If the condition were merely dropped, the
    // where map would be empty, and an empty one deletes every row; so both rows have to be there
    // still.
    db->deleteRows(L"list_items", {{L"no_such_column", L"5"}}, true);
    EXPECT_EQ(db->select(L"list_items", {}, true).size(), 2u);
    db->deleteRows(L"list_items", {}, true);
    EXPECT_TRUE(db->select(L"list_items", {}, true).empty());
}

TEST_F(DataBaseTest, AFileThatIsNotADatabaseIsLeftAlone) {
    // 4096 bytes without the header text that an SQLite file begins with.
    const std::string garbage(4096, 'G');
    writeFile(dbFile(), garbage);
    auto db = openShipped();
    EXPECT_FALSE(db->isUsable());
    db->save(L"song_info", {{L"song_id", L"1"}}, true);
    db->setValue(L"k", L"v", true);
    EXPECT_TRUE(db->select(L"song_info", {}, true).empty());
    EXPECT_EQ(readFile(dbFile()), garbage);
    EXPECT_FALSE(std::filesystem::exists(temp / "Corvo.db-wal"));
    // One line in all, although a save, a setValue and a select were tried after the opening.
    EXPECT_EQ(loggedLines("is not an SQLite database"), 1u);
}

// A file the database cannot use is left as it is, and the log names it with the reason: a start
// with an empty library is explained where a user can read it.
TEST_F(DataBaseTest, AFileThatCannotBeUsedIsNamedInTheLogWithTheReason) {
    const struct {
        std::string name;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"cut to 8 KiB",
         [&] {
             {
                 // An inner scope, so that the database object is gone before its file is cut.
                 auto db = openShipped();
                 ASSERT_TRUE(db->beginTransaction());
                 // 300 values of 100 letters make 30,000 bytes, well past the 8192 that are kept.
                 for (int i = 0; i < 300; ++i)
                     db->setValue(L"song " + std::to_wstring(i), std::wstring(100, L'a' + i % 26), false);
                 ASSERT_TRUE(db->commitTransaction());
             }
             // In WAL mode committed pages may still stand in the -wal file. They are moved into
             // the main file first, so that the cut really loses them and SQLite cannot read them
             // back from the side files removed next.
             rawQuery(dbFile(), "PRAGMA wal_checkpoint(TRUNCATE)");
             std::filesystem::remove(temp / "Corvo.db-wal");
             std::filesystem::remove(temp / "Corvo.db-shm");
             // resize_file would lengthen a shorter file with zeros, and the case would then test
             // something else.
             ASSERT_GT(std::filesystem::file_size(dbFile()), 8192u);
             std::filesystem::resize_file(dbFile(), 8192);
         },
         "database disk image is malformed"},
        {"a folder in its place", [&] { std::filesystem::create_directories(dbFile()); },
         "unable to open database file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all, because a case may put a folder at this path.
        std::filesystem::remove_all(dbFile());
        c.make();
        const bool folder = std::filesystem::is_directory(dbFile());
        // Taken before the database is opened, to be compared with the file after the failed reads
        // and writes.
        const std::string bytes = folder ? std::string() : readFile(dbFile());
        // A fresh log for each case, so that a reason found in it belongs to this case.
        std::filesystem::remove(temp / "log.txt");
        startLog();
        {
            auto db = openShipped();
            db->setValue(L"k", L"v", true);
            db->save(L"song_info", {{L"song_id", L"1"}}, true);
            EXPECT_TRUE(db->select(L"song_info", {}, true).empty());
        }
        FileLogger::instance().close();
        const std::string log = logText();
        EXPECT_NE(log.find("Database file cannot"), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find(dbFile().string()), std::string::npos) << log;
        if (folder)
            EXPECT_TRUE(std::filesystem::is_directory(dbFile()));
        else
            EXPECT_TRUE(readFile(dbFile()) == bytes) << "the file was changed";
    }
}

// A batch that reports where it ran and can be held inside the database until released.
class ProbeBatch : public CVDataBaseBatchAction {
public:
    // The order list and the mutex belong to the test, are shared by its batches and have to
    // outlive them. The mutex guards the list and the flags of each batch.
    ProbeBatch(std::vector<int>* order, std::mutex* mutex, int id) : order_(order), mutex_(mutex), id_(id) {}
    void doBatch() override {
        {
            std::unique_lock guard(*mutex_);
            order_->push_back(id_);
            entered = true;
            changed.notify_all();
            changed.wait(guard, [&] { return released; });
        }
        // Written after the probe's mutex is let go, so that the test can use the flags while the
        // database works. The false says that the batch's own connection is used.
        dataBase()->setValue(L"batch", std::to_wstring(id_), false);
    }
    // Called for a skipped batch too, with committed false, so `ran` alone does not mean that
    // doBatch was entered.
    void afterBatch(bool committed) override {
        std::lock_guard guard(*mutex_);
        ran = true;
        this->committed = committed;
        changed.notify_all();
    }
    // May come before the batch starts: the wait in doBatch then finds the flag set and goes
    // straight on.
    void release() {
        std::lock_guard guard(*mutex_);
        released = true;
        changed.notify_all();
    }
    // Takes the flag as a pointer to member and reads it under the mutex. False after 20 seconds,
    // so that a batch that never gets there fails the test and does not hang it here.
    bool waitFor(bool ProbeBatch::*flag) {
        std::unique_lock guard(*mutex_);
        return changed.wait_for(guard, 20s, [&] { return this->*flag; });
    }

    bool entered = false, released = false, ran = false, committed = false;
    std::condition_variable changed;

private:
    std::vector<int>* order_;
    std::mutex* mutex_;
    int id_;
};

TEST_F(DataBaseTest, BatchesRunInOrderAndHoldTheFileWhileTheyRun) {
    auto db = openShipped();
    std::vector<int> order;
    std::mutex mutex;
    auto first = std::make_shared<ProbeBatch>(&order, &mutex, 1);
    auto second = std::make_shared<ProbeBatch>(&order, &mutex, 2);
    // Released in advance: only the first batch is to stop inside the database.
    second->release();
    db->runBatch(first, true, true);
    db->runBatch(second, true, true);
    // The reader may start only once the first batch is inside. Earlier, it could get the database
    // first and read an empty value.
    ASSERT_TRUE(first->waitFor(&ProbeBatch::entered));

    // While the first batch holds the database, a reader on another thread waits.
    auto reader = std::async(std::launch::async, [&] { return db->getValue(L"batch", true); });
    // Still waiting after 200 ms means that the reader is held up by the batch.
    EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout);
    // Has to come before reader.get(): the reader waits for the batch, and the batch waits for
    // this release.
    first->release();
    // It read after the first batch had committed (before or after the second one).
    EXPECT_NE(reader.get(), L"");
    // The batches report on another thread, so the order and the committed flags are read only
    // after the queue has run dry.
    ASSERT_TRUE(db->waitForBatches(20s));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(first->committed);
    EXPECT_TRUE(second->committed);
    EXPECT_EQ(db->getValue(L"batch", true), L"2");
}

TEST_F(DataBaseTest, AFileThatCannotBeOpenedSkipsTheWorkAndLeavesTheLockOnce) {
    // A folder where the file should be: SQLite cannot open it.
    std::filesystem::create_directories(dbFile());
    auto db = openShipped();
    std::vector<int> order;
    std::mutex mutex;
    // Both ways of running a batch, with and without a transaction, have to survive a failed open.
    for (bool transaction : {true, false}) {
        auto batch = std::make_shared<ProbeBatch>(&order, &mutex, 1);
        batch->release();
        db->runBatch(batch, false, transaction);
        // Run without queueing, the batch has reported by the time runBatch returns. afterBatch
        // comes even though the work was skipped, so whoever waits for an answer gets one.
        EXPECT_TRUE(batch->ran);
        EXPECT_FALSE(batch->committed);
    }
    EXPECT_TRUE(order.empty());  // doBatch never ran without a connection
    // A failed open or beginTransaction has no matching close or commit, so each must give the
    // lock back itself; the thread below would otherwise wait for it.
    EXPECT_FALSE(db->open());
    EXPECT_FALSE(db->beginTransaction());

    // The lock is free: once the file can be opened, another thread uses the database at once.
    std::filesystem::remove(dbFile());
    auto other = std::async(std::launch::async, [&] {
        // The tables could not be made while the folder was in the way, so they are created now,
        // before the first write.
        db->createTables();
        db->setValue(L"k", L"v", true);
        return db->getValue(L"k", true);
    });
    ASSERT_EQ(other.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(other.get(), L"v");
}

TEST_F(DataBaseTest, OperationsWithoutATransactionNeedTheCallersConnection) {
    auto db = openShipped();
    db->setValue(L"k", L"outside", false);  // no connection held: nothing happens
    EXPECT_EQ(db->getValue(L"k", true), L"");
    // From here to the commit the caller holds the connection, and operations whose last argument
    // is false work on it.
    ASSERT_TRUE(db->beginTransaction());
    db->setValue(L"k", L"inside", false);
    db->deleteRows(L"list_items", {}, false);
    EXPECT_TRUE(db->commitTransaction());
    EXPECT_EQ(db->getValue(L"k", true), L"inside");
}

}  // namespace

namespace {

TEST_F(DataBaseTest, RowsThatDoNotFitTheSchemaChangeNothing) {
    auto db = openShipped();
    // Values are added cell by cell in the order of the columns, so two adds make one full row. It
    // is refused for its unknown column, not for a missing value.
    CVDataBaseRowSet unknown({"item_id", "no_such_column"});
    unknown.add("1");
    unknown.add("2");
    // Both columns exist but are not in byte order, and that alone is enough for the rows to be
    // refused.
    CVDataBaseRowSet unsorted({"list_id", "item_id"});
    unsorted.add("main");
    unsorted.add("1");
    EXPECT_FALSE(db->insertRows("list_items", unknown, true));
    EXPECT_FALSE(db->insertRows("list_items", unsorted, true));
    EXPECT_FALSE(db->insertRows("no_such_table", CVDataBaseRowSet({"item_id"}), true));
    // saveValues keeps the same two rules: known columns, given in byte order.
    EXPECT_FALSE(db->saveValues("list_items", {{"list_id", "main"}, {"item_id", "1"}}, true));
    EXPECT_FALSE(db->saveValues("list_items", {{"item_id", "1"}, {"no_such_column", "2"}}, true));
    EXPECT_EQ(rawQuery(dbFile(), "SELECT count(*) FROM list_items"), Table{{"0"}});

    // The same table takes columns that are known and in order: six values in two columns make
    // three rows.
    CVDataBaseRowSet rows({"item_id", "list_id"});
    for (const char* id : {"1", "2", "3"}) {
        rows.add(id);
        rows.add("main");
    }
    EXPECT_TRUE(db->insertRows("list_items", rows, true));
    std::vector<std::string> seen;
    // text() counts columns by their place in the table, not in the row set: list_id was the
    // second one inserted but is read at index 2, after the unset item_type.
    db->forEachRow("list_items", {{"list_id", "main"}}, true, [&](const CVDataBaseRowView& row) {
        seen.push_back(std::string(row.text(2)) + "/" + std::string(row.text(0)) + "/");
    });
    // Columns in table order: item_id, item_type, list_id, list_type; the unset ones read empty.
    EXPECT_EQ(seen, (std::vector<std::string>{"main/1/", "main/2/", "main/3/"}));
}

}  // namespace
