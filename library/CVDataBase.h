// The client's local database: one SQLite file whose tables the JSON schema declares, generic row
// operations that build their statements from the schema, and a worker queue for batches of writes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "CVDataBaseRowSet.h"
#include "CVDataBaseTable.h"
#include "CVLock.h"

struct sqlite3;
struct sqlite3_stmt;
class CVDataBaseBatchAction;
class CVTaskQueen;

// Statement text written into the program. Only a literal converts to it, so text from outside can
// reach a statement only as a bound value.
template <typename Char>
class CVConstSql {
public:
    template <size_t N>
    consteval CVConstSql(const Char (&text)[N]) : text_(text) {}  // NOLINT: implicit on purpose
    const Char* c_str() const { return text_; }

private:
    const Char* text_;
};

// The rows of a query: the result columns once, then each row's texts in that order (NULL reads "").
struct CVDataBaseResult {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    // The position of a result column, or -1.
    int indexOf(std::string_view column) const;
};

// One row of a query while it is being read: the texts are valid only during the call that got it.
class CVDataBaseRowView {
public:
    CVDataBaseRowView(sqlite3_stmt* statement, const std::vector<std::string>& columns)
        : statement_(statement), columns_(columns) {}
    const std::vector<std::string>& columns() const { return columns_; }
    // The column's text; NULL reads as an empty text.
    std::string_view text(int column) const;

private:
    sqlite3_stmt* statement_;
    const std::vector<std::string>& columns_;
};

// What keeps the database file from being used, as the start found it or a later statement met it.
enum class DataBaseFault {
    kNone,
    kNotMade,       // there is no file, and none can be made (the folder cannot be written)
    kNotAFile,      // something other than a file stands in its place (a folder)
    kCannotOpen,    // the file is there but cannot be opened (its rights, the device)
    kNotADatabase,  // the file is not an SQLite database
    kDamaged,       // the file is an SQLite database whose pages are damaged (cut short, overwritten)
};

// Every operation may be called from any thread. One re-entrant lock is held from open to close, so
// one thread at a time uses the file; the connection lives only between them. Operations whose
// inTransaction is true open, BEGIN, COMMIT and close themselves; with false they run on the connection
// the calling thread holds open (inside a batch, or between its own beginTransaction and
// commitTransaction) and do nothing when it holds none. Names of tables and columns that the schema
// does not declare make an operation do nothing.
class CVDataBase {
public:
    using Row = std::map<std::wstring, std::wstring>;
    using Rows = std::vector<Row>;

    // Reads the schema, creates the missing tables and makes the batch queue. A file that is not an
    // SQLite database, or one found damaged (now or by a later statement), is left untouched: every
    // operation then does nothing (logged once).
    CVDataBase(const std::wstring& schemaPath, const std::wstring& databasePath);
    // Runs every queued batch first.
    virtual ~CVDataBase();

    CVDataBase(const CVDataBase&) = delete;
    CVDataBase& operator=(const CVDataBase&) = delete;

    // Enters the lock and opens the file when this thread does not hold it open yet. On false the lock
    // has been left again.
    bool open();
    // Closes the connection when the outermost open ends, then leaves the lock once.
    void close();
    // open, then BEGIN; on false nothing is held.
    bool beginTransaction();
    // COMMIT (a failed COMMIT is rolled back and logged), then close. True when the work was committed.
    bool commitTransaction();

    // Constant statements only; errors go to the debugger output.
    bool exec(CVConstSql<char> sql, bool inTransaction);
    void executeQuery(Rows& rows, CVConstSql<char> sql, bool inTransaction);
    void query(Rows& rows, CVConstSql<wchar_t> sql, bool inTransaction);
    CVDataBaseResult executeQueryValues(CVConstSql<char> sql, bool inTransaction);

    // Rows whose columns equal every entry of where (every row for an empty where).
    Rows select(const std::wstring& tableName, const Row& where, bool inTransaction);
    // With where: updates the matching rows, or inserts when none matches. Without: inserts.
    void save(const std::wstring& tableName, const Row& values, bool inTransaction,
              const Row* where = nullptr);
    void updateRows(const std::wstring& tableName, const Row& values, const Row& where, bool inTransaction);
    void deleteRows(const std::wstring& tableName, const Row& where, bool inTransaction);
    // The key/value store on no_table: one row per key.
    void setValue(const std::wstring& key, const std::wstring& value, bool inTransaction);
    std::wstring getValue(const std::wstring& key, bool inTransaction);

    // The same on UTF-8 values, without the wide round trip (the library's bulk paths). The value
    // lists must be in ascending column order. The saves answer whether their statements succeeded.
    CVDataBaseResult selectValues(std::string_view tableName, const CVDataBaseValues& where,
                                  bool inTransaction);
    bool saveValues(std::string_view tableName, const CVDataBaseValues& values, bool inTransaction,
                    const CVDataBaseValues* where = nullptr);
    bool deleteValues(std::string_view tableName, const CVDataBaseValues& where, bool inTransaction);
    // Inserts every row of the set; true when all were inserted. With rowIds, it is given each row's
    // rowid in row order (0 for a row that was not inserted).
    bool insertRows(std::string_view tableName, const CVDataBaseRowSet& rows, bool inTransaction,
                    std::vector<int64_t>* rowIds = nullptr);
    // The same for count rows of the columns (ascending) that fill writes, row by row, into an array of
    // one text per column; the texts must stay valid until fill is called again or the call returns.
    // Binds straight from the caller's data, without copying the rows first.
    bool insertRows(std::string_view tableName, const std::vector<std::string>& columns, size_t count,
                    const std::function<void(size_t row, std::string_view* values)>& fill, bool inTransaction,
                    std::vector<int64_t>* rowIds = nullptr);
    // Hands each matching row to the visitor as it is read, without copying it first.
    void forEachRow(std::string_view tableName, const CVDataBaseValues& where, bool inTransaction,
                    const std::function<void(const CVDataBaseRowView&)>& visit);
    // The first column of the first row of a constant query as an integer; fallback when there is no
    // row or the value is NULL.
    int64_t queryInt64(CVConstSql<char> sql, bool inTransaction, int64_t fallback);

    const CVDataBaseTable* getTable(const std::wstring& name) const;
    const CVDataBaseTable* getTable(std::string_view name) const;
    int schemaVersion() const { return version_; }
    // False when the file is not an SQLite database or is damaged (nothing is read or written then).
    bool isUsable() const { return !unusable_.load(); }
    // Why the file cannot be used (kNone while nothing was found), and what the system said of it.
    DataBaseFault fault() const;
    std::string faultReason() const;
    // The SQLite result code of the last statement that failed on the calling thread (0 when none did):
    // what a caller whose work was not stored tells the user.
    static int lastFailureOnThisThread();
    const std::wstring& path() const { return databasePath_; }

    void createTables();
    // Gives the action this database and the transaction flag; async appends it to the batch queue,
    // whose worker runs batches one at a time in submission order, else it runs here and now.
    void runBatch(const std::shared_ptr<CVDataBaseBatchAction>& action, bool async, bool inTransaction);
    // Waits until every batch queued before the call has run; false when the limit passed first.
    // Never call it from inside a batch.
    bool waitForBatches(std::chrono::milliseconds limit);

private:
    class Scope;
    enum class Kind { kSelect, kExists, kInsert, kUpdate, kDelete };
    // A statement over some columns of a table, prepared once per connection and found again by its
    // columns without building its text.
    struct Prepared {
        const CVDataBaseTable* table;
        Kind kind;
        std::vector<std::string> columns;
        std::vector<std::string> where;
        std::vector<char> integer;  // per parameter: bind as an integer when the value is decimal
        sqlite3_stmt* statement;
    };
    template <typename Columns, typename Where>
    Prepared* prepared(const CVDataBaseTable& table, Kind kind, const Columns& columns, const Where& where);
    static bool bindAt(sqlite3_stmt* statement, int index, bool integer, std::string_view value);
    template <typename Values>
    bool bindAll(const Prepared& use, size_t first, const Values& values);

    void loadSchema();
    void checkFile();
    bool holdsConnection() const;
    sqlite3_stmt* prepare(const std::string& sql);
    bool bind(sqlite3_stmt* statement, const CVDataBaseTable& table, const CVDataBaseValues& values,
              int& index);
    // The error message, built only on failure, is what followed by the table name.
    bool stepAll(sqlite3_stmt* statement, const char* what, const std::string& table);
    CVDataBaseResult readRows(sqlite3_stmt* statement);
    CVDataBaseResult queryText(const std::string& sql, bool inTransaction);
    const CVDataBaseTable* usableTable(std::string_view tableName, const CVDataBaseValues& a,
                                       const CVDataBaseValues* b = nullptr) const;
    bool saveOnConnection(const CVDataBaseTable& table, const CVDataBaseValues& values,
                          const CVDataBaseValues* where);
    void reportError(const std::string& what);
    // Keeps the result code of a failed statement for the calling thread; a file found damaged or not
    // a database is used no more from then on.
    void noteFailure(int code);
    void setFault(DataBaseFault fault, const std::string& reason);
    void finalizeStatements();

    const std::wstring schemaPath_;
    const std::wstring databasePath_;
    const std::string databasePathUtf8_;
    int version_ = 0;
    std::map<std::string, CVDataBaseTable, std::less<>> tables_;  // fixed after construction

    CVLock lock_;
    int openDepth_ = 0;                                          // guarded by lock_
    sqlite3* connection_ = nullptr;                              // guarded by lock_
    std::unordered_map<std::string, sqlite3_stmt*> statements_;  // guarded by lock_; open connection's
    std::vector<Prepared> prepared_;                             // guarded by lock_; open connection's
    std::atomic<std::thread::id> holder_{};
    std::atomic<bool> unusable_{false};
    std::string openError_;  // why the last open failed; under lock_
    mutable std::mutex faultLock_;
    DataBaseFault fault_ = DataBaseFault::kNone;  // under faultLock_
    std::string faultReason_;                     // under faultLock_
    std::unique_ptr<CVTaskQueen> queue_;
};
