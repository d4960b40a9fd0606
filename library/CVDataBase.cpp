// CVDataBase: schema loading, the connection's life, statements from maps with bound values, batches.
#include "CVDataBase.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "CVDataBaseBatchAction.h"
#include "CVJson.h"
#include "CVTask.h"
#include "CVTaskQueen.h"
#include "DecimalText.h"
#include "FileLogger.h"
#include "FileUtils.h"
#include "WinDebug.h"
#include "WinUtf.h"

namespace {

// Runs SQL on one database file over a single connection that is opened on demand, counted by
// depth and held under lock_. A call on a table goes through usableTable, which checks the names
// against the schema, then Scope, which begins a transaction or borrows the open connection, then
// prepared, bindAll and a step loop. The wide-text methods convert their arguments and forward to
// the UTF-8 ones. Each successful open needs exactly one close, and cached statements live only
// until the outermost close. Once damage is found, unusable_ makes later opens fail.
constexpr int kBusyTimeoutMs = 5000;

// The result code of the last statement that failed on this thread.
thread_local int t_lastFailure = 0;

// The order matters to the callers: usableTable refuses a list that is not in column order, and
// prepared compares names position by position.
CVDataBaseValues toValues(const CVDataBase::Row& row) {
    // std::map keeps the wide names in order; UTF-8 keeps the order of ASCII names but not of every
    // name, so the list is sorted again after the conversion.
    CVDataBaseValues values;
    values.reserve(row.size());
    for (const auto& [name, value] : row)
        values.emplace_back(plat::wideToUtf8(name), plat::wideToUtf8(value));
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return values;
}

CVDataBase::Rows toRows(const CVDataBaseResult& result) {
    std::vector<std::wstring> names;
    names.reserve(result.columns.size());
    for (const std::string& column : result.columns) names.push_back(plat::utf8ToWide(column));
    CVDataBase::Rows rows;
    rows.reserve(result.rows.size());
    for (const auto& values : result.rows) {
        CVDataBase::Row row;
        // A Row holds one value per name, so when a query returns two columns of the same name,
        // the later one replaces the earlier.
        for (size_t i = 0; i < values.size(); ++i) row[names[i]] = plat::utf8ToWide(values[i]);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Equal neighbours count as sorted: this checks the order of the names, not that each occurs once.
bool sortedByColumn(const CVDataBaseValues& values) {
    return std::is_sorted(values.begin(), values.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

// One operation's hold on the database: with inTransaction it begins a transaction and commits at the
// end (leaving the lock exactly once on every path); without, it borrows the connection this thread
// holds open.
class CVDataBase::Scope {
public:
    // When beginning fails, beginTransaction has already given back the lock and the connection,
    // so ok_ stays false and the destructor must do nothing. Borrowing takes no lock of its own;
    // the hold of the caller further up covers it.
    Scope(CVDataBase& database, bool inTransaction) : database_(database), own_(inTransaction) {
        ok_ = own_ ? database_.beginTransaction() : database_.holdsConnection();
        if (!ok_ && !own_) database_.reportError("no open connection on this thread");
    }
    ~Scope() {
        // An operation that returns early still commits here, so a failed statement does not undo
        // the ones that succeeded before it. The result of this commit is lost, which is why
        // methods that report success call commit() themselves.
        if (own_ && ok_ && !finished_) database_.commitTransaction();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    bool ok() const { return ok_; }
    // Commits now when this scope began the transaction; true when the work is committed (or belongs
    // to the caller's transaction).
    bool commit() {
        if (!own_ || !ok_ || finished_) return ok_;
        // Set before the commit and whatever its result: commitTransaction closes even when it
        // fails, and a second call from the destructor would unlock lock_ once too often.
        finished_ = true;
        return database_.commitTransaction();
    }

private:
    CVDataBase& database_;
    bool own_;
    bool ok_ = false;
    bool finished_ = false;
};

// Compares names exactly, case included. The first of several equal names wins, and -1 means that
// there is none.
int CVDataBaseResult::indexOf(std::string_view column) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == column) return static_cast<int>(i);
    return -1;
}

CVDataBase::CVDataBase(const std::wstring& schemaPath, const std::wstring& databasePath)
    : schemaPath_(schemaPath),
      databasePath_(databasePath),
      databasePathUtf8_(plat::wideToUtf8(databasePath)) {
    // The order counts: createTables works from the tables_ that loadSchema fills, and the queue
    // comes last, so no batch can be queued before the tables have been dealt with.
    loadSchema();
    createTables();
    queue_ = std::make_unique<CVTaskQueen>();
    queue_->setRunMode(CVTaskQueen::kRunOnWorker);
}

CVDataBase::~CVDataBase() {
    queue_.reset();  // runs what is queued; the batches still use this object
    std::lock_guard guard(lock_);
    // Statements belong to the connection. One left unfinalized would keep sqlite3_close_v2 from
    // really releasing it.
    finalizeStatements();
    if (connection_) sqlite3_close_v2(connection_);
    connection_ = nullptr;
}

// Fills version_ and tables_. An early return leaves tables_ empty, and createTables then does not
// touch the database file. A single bad entry is skipped, so the rest of the schema still loads.
void CVDataBase::loadSchema() {
    DWORD size = 0;
    std::unique_ptr<char[]> bytes(readFileBytes(schemaPath_, &size));
    if (!bytes) {
        logWString(L"Database schema unreadable, no tables: " + schemaPath_);
        return;
    }
    const rapidjson::Document document = parseJson(std::string(bytes.get(), size), schemaPath_);
    if (!document.IsObject()) {
        // A parse error has been logged by the parser; valid JSON of another shape has not.
        if (!document.IsNull()) logWString(L"Database schema is not an object, no tables: " + schemaPath_);
        return;
    }
    // Read before the tables are looked at, so the version is known even when the "tables" array
    // is missing. Numbers go through text here and below, so 3 and "3" in the schema mean the
    // same.
    version_ = parseDecimal32(getJsonString(document, "version"));
    const auto tables = document.FindMember("tables");
    if (tables == document.MemberEnd() || !tables->value.IsArray()) {
        logWString(L"Database schema has no \"tables\" array, no tables: " + schemaPath_);
        return;
    }
    for (const rapidjson::Value& entry : tables->value.GetArray()) {
        if (!entry.IsObject()) continue;
        CVDataBaseTable table;
        table.name = getJsonString(entry, "tableName");
        if (table.name.empty()) continue;
        const auto cols = entry.FindMember("cols");
        if (cols != entry.MemberEnd() && cols->value.IsArray()) {
            for (const rapidjson::Value& item : cols->value.GetArray()) {
                if (!item.IsObject()) continue;
                CVDataBaseColumn column;
                column.field = getJsonString(item, "field");
                if (column.field.empty()) continue;
                column.type = getJsonString(item, "type");
                column.size = parseDecimal32(getJsonString(item, "size"));
                // Any number other than 0 sets the flag; the same holds for "primary" below.
                column.notnull = parseDecimal32(getJsonString(item, "notnull")) != 0;
                column.key = getJsonString(item, "key");
                column.defaultValue = getJsonString(item, "default");
                column.extra = getJsonString(item, "extra");
                column.primary = parseDecimal32(getJsonString(item, "primary")) != 0;
                // std::move is only a cast, so column.field is still whole when it is used as the
                // key; the assignment moves it afterwards. A field listed twice keeps its later
                // definition, and so does a table listed twice.
                table.columns[column.field] = std::move(column);
            }
        }
        tables_[table.name] = std::move(table);
    }
    // Each table the library keeps its records in must be declared; one left out is told, so that a
    // library that stays empty is explained.
    for (const char* name : {"audio_info", "song_info", "list_items", "no_table"})
        if (const auto table = tables_.find(name); table == tables_.end() || table->second.columns.empty())
            logWString(L"Database schema declares no table " + plat::utf8ToWide(name) +
                       L" with columns; what it holds is neither stored nor read: " + schemaPath_);
}

// Before anything is written: a file that is not a database stays as it is and the library runs
// empty. A good file is put into write-ahead logging once; the mode stays in the file.
// The start-up's log tells why, with the file's name: a run without the user's songs is otherwise
// unexplained.
void CVDataBase::checkFile() {
    // Held across the failed open, so that the reason read is that open's.
    std::lock_guard guard(lock_);
    if (!open()) {
        std::error_code error;
        const std::filesystem::path file(databasePathUtf8_);
        // symlink_status looks at a link itself, while is_regular_file follows it. A link to a
        // missing target therefore exists but is no regular file, and is told as kNotAFile rather
        // than kNotMade.
        const bool exists = std::filesystem::exists(std::filesystem::symlink_status(file, error));
        const DataBaseFault fault = !exists ? DataBaseFault::kNotMade
                                    : std::filesystem::is_regular_file(file, error)
                                        ? DataBaseFault::kCannotOpen
                                        : DataBaseFault::kNotAFile;
        // These three faults do not set unusable_, so a later open tries the file again.
        setFault(fault, openError_);
        logWString(L"Database file cannot be opened (" + plat::utf8ToWide(openError_) +
                   L"); it is left as it is and the library runs empty: " + databasePath_);
        return;
    }
    // A file the system lets it only read (its rights, a read-only disk) opens for reading alone: every
    // change the library makes is refused, and the user must be able to learn why from the log.
    if (sqlite3_db_readonly(connection_, "main") == 1) {
        // errno is taken at once, before another call can change it. When the rights allow writing
        // although the connection is read-only, error is 0 and the log uses the general wording.
        const int error = ::access(databasePathUtf8_.c_str(), W_OK) == 0 ? 0 : errno;
        logWString(L"Database file can only be read (" +
                   plat::utf8ToWide(error != 0 ? std::strerror(error) : "opened for reading only") +
                   L"); nothing the library changes is kept: " + databasePath_);
    }
    char* message = nullptr;
    // sqlite3_open_v2 does not read the file's content, so a file that is no database passes the
    // open and is found out only by this first statement.
    const int rc = sqlite3_exec(connection_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &message);
    // The text is copied before sqlite3_free releases it. SQLite may leave message null, and then
    // the general text of the code stands in.
    const std::string reason = rc == SQLITE_OK ? std::string() : message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
        // Nothing more is read from it or written into it: a damaged file written to only loses more.
        setFault(rc == SQLITE_NOTADB ? DataBaseFault::kNotADatabase : DataBaseFault::kDamaged, reason);
        logWString((rc == SQLITE_NOTADB
                        ? std::wstring(L"Database file is not an SQLite database")
                        : L"Database file cannot be used (" + plat::utf8ToWide(reason) + L")") +
                   L"; it is left as it is and the library runs empty: " + databasePath_);
    } else if (rc != SQLITE_OK) {
        // A failure of another kind, such as another process holding the file too long, does not
        // set unusable_, so later opens still go ahead.
        reportError("journal mode: " + reason);
        logWString(L"Database file cannot be used (" + plat::utf8ToWide(reason) +
                   L"); it is left as it is: " + databasePath_);
    }
    // Matches the open above; the guard then gives up its own level of lock_.
    close();
}

// A later success does not clear the code: it stays that of this thread's last failure, however
// long ago. Look at it only after a call that is known to have failed.
int CVDataBase::lastFailureOnThisThread() { return t_lastFailure; }

// Remembers the code for this thread and, for damage only, closes the database to further opens.
// SQLITE_OK is ignored, so callers may pass whatever the connection reports.
void CVDataBase::noteFailure(int code) {
    if (code == SQLITE_OK) return;
    t_lastFailure = code;
    // The low byte of an extended code is its primary code: SQLITE_CORRUPT_VTAB is 267, and 267 &
    // 0xFF gives 11, SQLITE_CORRUPT.
    const int primary = code & 0xFF;
    if (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) return;
    // Read before setFault raises the flag; afterwards it would always be set and the log line
    // below would never be written.
    const bool first = !unusable_.load();
    setFault(primary == SQLITE_NOTADB ? DataBaseFault::kNotADatabase : DataBaseFault::kDamaged,
             sqlite3_errstr(code));
    if (first)
        logWString(
            L"Database file found damaged; from now on it is left as it is and nothing more is stored "
            L"in it: " +
            databasePath_);
}

// Keeps the first fault and its reason, but sets unusable_ for a later one too. After kNotMade and
// then kDamaged, fault() still answers kNotMade while open() refuses.
void CVDataBase::setFault(DataBaseFault fault, const std::string& reason) {
    {
        std::lock_guard hold(faultLock_);
        if (fault_ == DataBaseFault::kNone) {
            fault_ = fault;
            faultReason_ = reason;
        }
    }
    if (fault == DataBaseFault::kNotADatabase || fault == DataBaseFault::kDamaged) unusable_.store(true);
}

// Takes faultLock_ and not lock_, so asking does not wait for a transaction that another thread
// has open.
DataBaseFault CVDataBase::fault() const {
    std::lock_guard hold(faultLock_);
    return fault_;
}

// The first fault is never replaced, so a reason read after fault() gave something other than
// kNone belongs to that fault, although the two calls lock separately.
std::string CVDataBase::faultReason() const {
    std::lock_guard hold(faultLock_);
    return faultReason_;
}

// On true the thread holds lock_ until the matching close(); on false it holds nothing and must
// not call close(). Opens nest: two opens bring openDepth_ to 2, the first close to 1 with the
// connection kept, the second to 0, which closes it.
bool CVDataBase::open() {
    // lock_ must be recursive, as the same thread takes it again for nested opens and in
    // checkFile.
    lock_.lock();
    if (openDepth_ > 0) {
        ++openDepth_;
        return true;
    }
    // Checked only when no connection is open. An operation under way when the damage is found can
    // finish; the next outermost open is refused.
    if (unusable_.load()) {
        lock_.unlock();
        return false;
    }
    sqlite3* connection = nullptr;
    // NOMUTEX turns off SQLite's own locking for the connection, which works only because lock_ is
    // held for as long as the connection is open.
    const int rc = sqlite3_open_v2(databasePathUtf8_.c_str(), &connection,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        t_lastFailure = rc;
        // A failed open normally still hands out a connection. It carries the message and has to
        // be closed, so the text is copied first. Without one, for lack of memory, only the code's
        // general text is left.
        openError_ = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(rc);
        OutputDebugStringA(("sqlite open failed: " + openError_ + ": " + databasePathUtf8_ + "\n").c_str());
        sqlite3_close_v2(connection);
        lock_.unlock();
        return false;
    }
    // Closing stays cheap: no checkpoint on close and a WAL file that outlives the connection; the
    // automatic checkpoint keeps the log short. NORMAL keeps every commit across a killed process.
    sqlite3_busy_timeout(connection, kBusyTimeoutMs);
    // These settings belong to the connection and not to the file, so each outermost open has to
    // make them again.
    sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    int persist = 1;
    sqlite3_file_control(connection, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    sqlite3_exec(connection, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    connection_ = connection;
    openDepth_ = 1;
    holder_.store(std::this_thread::get_id());
    return true;
}

// Unlocks even while the connection stays open for an outer level, so it must be called by the
// thread that opened, once per successful open.
void CVDataBase::close() {
    if (openDepth_ > 0 && --openDepth_ == 0) {
        // Statements cannot outlive their connection, so the cache lasts for one outermost hold.
        // Operations inside one long transaction share it; separate short ones prepare their
        // statements anew.
        finalizeStatements();
        sqlite3_close_v2(connection_);
        connection_ = nullptr;
        holder_.store(std::thread::id());
    }
    lock_.unlock();
}

// On true the lock and the connection are held until commitTransaction. SQLite does not nest
// transactions, so a second BEGIN on the same thread fails and gives back only its own level;
// calls inside a transaction pass inTransaction as false.
bool CVDataBase::beginTransaction() {
    if (!open()) return false;
    if (sqlite3_exec(connection_, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Comes before close(), which may drop the connection that the error text is read from.
        reportError("BEGIN TRANSACTION");
        close();
        return false;
    }
    return true;
}

bool CVDataBase::commitTransaction() {
    bool committed = false;
    if (connection_) {
        committed = sqlite3_exec(connection_, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!committed) {
            // The code and the text are taken before ROLLBACK, since that statement replaces the
            // connection's error state.
            noteFailure(sqlite3_extended_errcode(connection_));
            const std::string error = sqlite3_errmsg(connection_);
            sqlite3_exec(connection_, "ROLLBACK TRANSACTION;", nullptr, nullptr, nullptr);
            logString("Database commit failed, rolled back: " + error);
        }
    }
    // Runs after a failed commit too, so the hold taken by beginTransaction ends either way and
    // the caller must not try the commit again.
    close();
    return committed;
}

// Works without lock_: holder_ can equal this thread's id only if this thread stored it, and then
// no other thread can be changing connection_. The order of the two tests matters for that reason.
bool CVDataBase::holdsConnection() const {
    return holder_.load() == std::this_thread::get_id() && connection_ != nullptr;
}

// Adds SQLite's message and notes the code only when this thread holds the connection. Call it
// right after the failure, before another SQLite call replaces the error.
void CVDataBase::reportError(const std::string& what) {
    std::string text = "sqlite: " + what;
    if (holdsConnection()) {
        text += ": " + std::string(sqlite3_errmsg(connection_));
        noteFailure(sqlite3_extended_errcode(connection_));
    }
    OutputDebugStringA((text + "\n").c_str());
}

// The entries of prepared_ point to statements that statements_ owns, so they go first and none is
// left pointing to a finalized statement.
void CVDataBase::finalizeStatements() {
    prepared_.clear();
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    statements_.clear();
}

// The cache owns the statement: callers reset it after use and never finalize it. The key is the
// full SQL text, so a value written into the text instead of bound makes a new entry each time.
sqlite3_stmt* CVDataBase::prepare(const std::string& sql) {
    const auto cached = statements_.find(sql);
    if (cached != statements_.end()) return cached->second;
    sqlite3_stmt* statement = nullptr;
    // Only the first statement of the text is compiled. A text with nothing to run, such as a lone
    // comment, gives SQLITE_OK with a null statement, which is treated as a failure.
    if (sqlite3_prepare_v3(connection_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &statement, nullptr) != SQLITE_OK ||
        !statement) {
        reportError("prepare " + sql);
        sqlite3_finalize(statement);
        return nullptr;
    }
    statements_.emplace(sql, statement);
    return statement;
}

namespace {

// These overloads let the templates below take either name and value pairs or a plain list of
// names.
const std::string& nameAt(const CVDataBaseValues& values, size_t i) { return values[i].first; }
const std::string& nameAt(const std::vector<std::string>& names, size_t i) { return names[i]; }
// The view points into the caller's list, which therefore has to live until the statement has been
// stepped and its bindings cleared.
std::string_view valueAt(const CVDataBaseValues& values, size_t i) { return values[i].second; }

// Compares position by position: {a, b} and {b, a} are different lists and would get separate
// statements.
template <typename List>
bool sameNames(const std::vector<std::string>& names, const List& list) {
    if (names.size() != list.size()) return false;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] != nameAt(list, i)) return false;
    return true;
}

// Copies the names, because a Prepared entry outlives the caller's list.
template <typename List>
std::vector<std::string> namesOf(const List& list) {
    std::vector<std::string> names;
    names.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) names.push_back(nameAt(list, i));
    return names;
}

// Stands for the list a statement kind does not have: no columns for select, exists and delete, no
// where for insert.
const CVDataBaseValues kNoValues;
// Beyond this many column combinations the list starts over; the statements stay cached by text.
constexpr size_t kMaxPrepared = 64;

}  // namespace

// sqlite3_column_text comes first because it may convert the value, and the byte count is that of
// the converted text. The view lasts until the next step or reset. NULL gives an empty view, so it
// cannot be told from an empty text.
std::string_view CVDataBaseRowView::text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? std::string_view(text, sqlite3_column_bytes(statement_, column)) : std::string_view();
}

// Finds the statement for a table, kind and set of names, or builds its SQL and prepares it; null
// means that preparing failed. Use the pointer before calling this again, as the next call may
// clear the list. Tables are compared by address, which works because tables_ no longer changes
// after construction.
template <typename Columns, typename Where>
CVDataBase::Prepared* CVDataBase::prepared(const CVDataBaseTable& table, Kind kind, const Columns& columns,
                                           const Where& where) {
    for (Prepared& use : prepared_)
        if (use.table == &table && use.kind == kind && sameNames(use.columns, columns) &&
            sameNames(use.where, where))
            return &use;
    Prepared use{&table, kind, namesOf(columns), namesOf(where), {}, nullptr};
    std::string sql;
    switch (kind) {
        case Kind::kSelect:
            sql = table.selectWhereSql(use.where);
            break;
        case Kind::kExists:
            sql = table.existsSql(use.where);
            break;
        case Kind::kInsert:
            sql = table.insertSql(use.columns);
            break;
        case Kind::kUpdate:
            sql = table.updateSql(use.columns, use.where);
            break;
        case Kind::kDelete:
            sql = table.deleteSql(use.where);
            break;
    }
    use.statement = prepare(sql);
    if (!use.statement) return nullptr;
    // The flags follow the order in which parameters are bound: first the columns, then the where
    // names.
    for (const std::string& name : use.columns) use.integer.push_back(table.isInteger(name));
    for (const std::string& name : use.where) use.integer.push_back(table.isInteger(name));
    // Cleared before the new entry goes in, so that the one returned survives: with 64 entries
    // held, the next new combination leaves a list of one.
    if (prepared_.size() >= kMaxPrepared) prepared_.clear();
    prepared_.push_back(std::move(use));
    return &prepared_.back();
}

// Inline, as a store of many rows calls it for every value of each.
inline bool CVDataBase::bindAt(sqlite3_stmt* statement, int index, bool integer, std::string_view value) {
    // In an integer column a text that readDecimal accepts is bound as a number; anything else is
    // bound as text rather than refused.
    int64_t number = 0;
    if (integer && readDecimal(value, number))
        return sqlite3_bind_int64(statement, index, number) == SQLITE_OK;
    // SQLITE_STATIC means that SQLite keeps the pointer and makes no copy, so the text must stay
    // in place until the step is done. A view whose data pointer is null is bound as NULL.
    return sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC) ==
           SQLITE_OK;
}

// Binds the values to the parameters from `first` on (0-based), with those parameters' integer flags.
template <typename Values>
bool CVDataBase::bindAll(const Prepared& use, size_t first, const Values& values) {
    // SQLite counts parameters from 1. For an update of two columns, the where values start at
    // first = 2: i = 0 binds parameter 3 with the flag integer[2]. After a failure the earlier
    // values stay bound.
    for (size_t i = 0; i < values.size(); ++i)
        if (!bindAt(use.statement, static_cast<int>(first + i + 1), use.integer[first + i],
                    valueAt(values, i)))
            return false;
    return true;
}

// Runs a statement to its end and ignores any rows. Reset and clearing come after a failure too,
// because the statement stays cached: reset makes it ready to run again, and clearing drops the
// pointers into the caller's texts, which reset alone would keep.
bool CVDataBase::stepAll(sqlite3_stmt* statement, const char* what, const std::string& table) {
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    const bool done = rc == SQLITE_DONE;
    if (!done) reportError(what + table);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return done;
}

// Copies everything, so the result outlives the statement. The column names are filled even when
// no row matches, and rows read before a failure are kept in the result.
CVDataBaseResult CVDataBase::readRows(sqlite3_stmt* statement) {
    CVDataBaseResult result;
    const int count = sqlite3_column_count(statement);
    result.columns.reserve(count);
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        result.columns.emplace_back(name ? name : "");
    }
    const CVDataBaseRowView view(statement, result.columns);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        std::vector<std::string> row;
        row.reserve(count);
        for (int i = 0; i < count; ++i) row.emplace_back(view.text(i));
        result.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) reportError(sqlite3_sql(statement));
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return result;
}

// The text may hold several statements. SQLite stops at the first that fails, and the ones before
// it are still committed.
bool CVDataBase::exec(CVConstSql<char> sql, bool inTransaction) {
    Scope scope(*this, inTransaction);
    if (!scope.ok()) return false;
    char* message = nullptr;
    const int rc = sqlite3_exec(connection_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        noteFailure(sqlite3_extended_errcode(connection_));
        OutputDebugStringA(
            ("sqlite: " + std::string(sql.c_str()) + ": " + (message ? message : "") + "\n").c_str());
    }
    sqlite3_free(message);
    // commit() stands first so that it runs even when the statement failed.
    return scope.commit() && rc == SQLITE_OK;
}

CVDataBaseResult CVDataBase::queryText(const std::string& sql, bool inTransaction) {
    Scope scope(*this, inTransaction);
    // An empty result without columns means that nothing ran; a query that ran and found no rows
    // still names its columns.
    if (!scope.ok()) return {};
    sqlite3_stmt* statement = prepare(sql);
    return statement ? readRows(statement) : CVDataBaseResult();
}

CVDataBaseResult CVDataBase::executeQueryValues(CVConstSql<char> sql, bool inTransaction) {
    return queryText(sql.c_str(), inTransaction);
}

void CVDataBase::executeQuery(Rows& rows, CVConstSql<char> sql, bool inTransaction) {
    rows = toRows(queryText(sql.c_str(), inTransaction));
}

void CVDataBase::query(Rows& rows, CVConstSql<wchar_t> sql, bool inTransaction) {
    rows = toRows(queryText(plat::wideToUtf8(sql.c_str()), inTransaction));
}

// The fallback is returned for no connection, a failed statement, no row and a NULL alike. MAX
// over an empty table yields one row holding NULL, so it gives the fallback, while COUNT gives 0.
int64_t CVDataBase::queryInt64(CVConstSql<char> sql, bool inTransaction, int64_t fallback) {
    Scope scope(*this, inTransaction);
    if (!scope.ok()) return fallback;
    sqlite3_stmt* statement = prepare(sql.c_str());
    if (!statement) return fallback;
    int64_t value = fallback;
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW && sqlite3_column_count(statement) > 0 &&
        sqlite3_column_type(statement, 0) != SQLITE_NULL)
        value = sqlite3_column_int64(statement, 0);
    else if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        reportError(sql.c_str());
    // Only one step was made, so the statement may still be in the middle of its rows; the reset
    // ends the read before the scope commits.
    sqlite3_reset(statement);
    return value;
}

// The pointer stays good for the life of the database, as tables_ is filled only during
// construction.
const CVDataBaseTable* CVDataBase::getTable(std::string_view name) const {
    const auto it = tables_.find(name);
    return it == tables_.end() ? nullptr : &it->second;
}

const CVDataBaseTable* CVDataBase::getTable(const std::wstring& name) const {
    return getTable(plat::wideToUtf8(name));
}

// Returns the table only if every name in both lists is one of its columns and both are in column
// order; an empty list passes. It needs no connection, so callers run it before their Scope and a
// bad call never opens the file.
const CVDataBaseTable* CVDataBase::usableTable(std::string_view tableName, const CVDataBaseValues& a,
                                               const CVDataBaseValues* b) const {
    const CVDataBaseTable* table = getTable(tableName);
    if (!table) return nullptr;
    // A column the schema does not know would make the statement fail, or, dropped from a where
    // clause, widen it: such a call does nothing.
    auto known = [&](const CVDataBaseValues& values) {
        for (const auto& [field, value] : values)
            if (!table->column(field)) return false;
        return true;
    };
    if (!known(a) || (b && !known(*b))) {
        OutputDebugStringA(("sqlite: unknown column for table " + table->name + "\n").c_str());
        return nullptr;
    }
    if (!sortedByColumn(a) || (b && !sortedByColumn(*b))) {
        OutputDebugStringA(("sqlite: values not in column order for table " + table->name + "\n").c_str());
        return nullptr;
    }
    return table;
}

CVDataBaseResult CVDataBase::selectValues(std::string_view tableName, const CVDataBaseValues& where,
                                          bool inTransaction) {
    const CVDataBaseTable* table = usableTable(tableName, where);
    if (!table) return {};
    Scope scope(*this, inTransaction);
    if (!scope.ok()) return {};
    Prepared* use = prepared(*table, Kind::kSelect, kNoValues, where);
    if (!use) return {};
    if (!bindAll(*use, 0, where)) {
        // Parameters bound before the failure still point into where, which may be gone when the
        // cached statement is next used.
        sqlite3_clear_bindings(use->statement);
        return {};
    }
    return readRows(use->statement);
}

// visit runs with the lock held and the statement between two rows, and what it is given is valid
// only during the call. It must not select from the same table by the same where columns: that
// would take the same cached statement and restart it.
void CVDataBase::forEachRow(std::string_view tableName, const CVDataBaseValues& where, bool inTransaction,
                            const std::function<void(const CVDataBaseRowView&)>& visit) {
    const CVDataBaseTable* table = usableTable(tableName, where);
    if (!table) return;
    Scope scope(*this, inTransaction);
    if (!scope.ok()) return;
    Prepared* use = prepared(*table, Kind::kSelect, kNoValues, where);
    if (!use) return;
    sqlite3_stmt* statement = use->statement;
    if (bindAll(*use, 0, where)) {
        std::vector<std::string> columns;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const char* name = sqlite3_column_name(statement, i);
            columns.emplace_back(name ? name : "");
        }
        const CVDataBaseRowView row(statement, columns);
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) visit(row);
        if (rc != SQLITE_DONE) reportError("select from " + table->name);
    }
    // Reached after a failed bind as well, so the cached statement is left ready for its next use.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

// Without where it inserts; with where it updates when a row matches and inserts otherwise. The
// insert uses values alone, so the columns named in where must be in values too if the new row is
// to be found by them later.
bool CVDataBase::saveOnConnection(const CVDataBaseTable& table, const CVDataBaseValues& values,
                                  const CVDataBaseValues* where) {
    if (where) {
        // A matching row is updated in place; the probe only asks whether one exists.
        Prepared* probe = prepared(table, Kind::kExists, kNoValues, *where);
        if (!probe || !bindAll(*probe, 0, *where)) return false;
        const int rc = sqlite3_step(probe->statement);
        // One step answers the question. The reset ends the read, so it is not still open while
        // the update runs.
        sqlite3_reset(probe->statement);
        sqlite3_clear_bindings(probe->statement);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            reportError("probe of " + table.name);
            return false;
        }
        if (rc == SQLITE_ROW) {
            // An UPDATE needs at least one column to set; with a matching row and nothing to
            // change, the work counts as done.
            if (values.empty()) return true;
            Prepared* update = prepared(table, Kind::kUpdate, values, *where);
            if (!update || !bindAll(*update, 0, values) || !bindAll(*update, values.size(), *where))
                return false;
            return stepAll(update->statement, "update of ", table.name);
        }
    }
    Prepared* insert = prepared(table, Kind::kInsert, values, kNoValues);
    if (!insert || !bindAll(*insert, 0, values)) return false;
    return stepAll(insert->statement, "insert into ", table.name);
}

bool CVDataBase::saveValues(std::string_view tableName, const CVDataBaseValues& values, bool inTransaction,
                            const CVDataBaseValues* where) {
    const CVDataBaseTable* table = usableTable(tableName, values, where);
    if (!table) return false;
    Scope scope(*this, inTransaction);
    if (!scope.ok()) return false;
    // With inTransaction the probe and the write that follows from it share one transaction. The
    // result is kept aside so that commit() runs whether or not the save worked.
    const bool saved = saveOnConnection(*table, values, where);
    return scope.commit() && saved;
}

// True means that the statement ran and was committed, not that a row was removed: a where that
// matches nothing also gives true.
bool CVDataBase::deleteValues(std::string_view tableName, const CVDataBaseValues& where, bool inTransaction) {
    const CVDataBaseTable* table = usableTable(tableName, where);
    if (!table) return false;
    Scope scope(*this, inTransaction);
    if (!scope.ok()) return false;
    Prepared* use = prepared(*table, Kind::kDelete, kNoValues, where);
    const bool deleted =
        use && bindAll(*use, 0, where) && stepAll(use->statement, "delete from ", table->name);
    return scope.commit() && deleted;
}

bool CVDataBase::insertRows(std::string_view tableName, const CVDataBaseRowSet& rows, bool inTransaction,
                            std::vector<int64_t>* rowIds) {
    // Hands the row set to the overload below as a fill function. The values are views into rows
    // and are not copied.
    const size_t width = rows.columns().size();
    return insertRows(
        tableName, rows.columns(), rows.rowCount(),
        [&](size_t row, std::string_view* values) {
            for (size_t column = 0; column < width; ++column) values[column] = rows.value(row, column);
        },
        inTransaction, rowIds);
}

bool CVDataBase::insertRows(std::string_view tableName, const std::vector<std::string>& columns, size_t count,
                            const std::function<void(size_t row, std::string_view* values)>& fill,
                            bool inTransaction, std::vector<int64_t>* rowIds) {
    // Filled with 0 before anything can fail, so the caller finds count entries even after an
    // early return, with 0 for a row that was not inserted.
    if (rowIds) rowIds->assign(count, 0);
    const CVDataBaseTable* table = getTable(tableName);
    if (!table || !table->hasColumns(columns) || !std::is_sorted(columns.begin(), columns.end())) {
        OutputDebugStringA(("sqlite: rows do not fit table " + std::string(tableName) + "\n").c_str());
        return false;
    }
    Scope scope(*this, inTransaction);
    if (!scope.ok()) return false;
    Prepared* use = prepared(*table, Kind::kInsert, columns, kNoValues);
    if (!use) return false;
    const size_t width = columns.size();
    std::vector<std::string_view> values(width);
    // Read once rather than through use for every value of every row.
    sqlite3_stmt* const statement = use->statement;
    // Both pointers hold for the whole loop because nothing in it calls prepared(), which could
    // drop the entry. fill must not use this database in a way that does.
    const char* const integer = use->integer.data();
    // Rows of text columns only (a folder's files) bind each value as it is, without asking per value
    // whether it should become a number: the batch of a large folder binds hundreds of thousands.
    const bool anyInteger = std::find(use->integer.begin(), use->integer.end(), 1) != use->integer.end();
    bool inserted = true;
    for (size_t row = 0; row < count; ++row) {
        // fill must set every column: the array is reused, so one left alone would keep the view
        // from the previous row. The texts have to stay in place until this row has been stepped.
        fill(row, values.data());
        // Every parameter is bound even after one fails: the row is not stepped then anyway.
        bool bound = true;
        if (anyInteger) {
            for (size_t column = 0; column < width; ++column)
                bound &= bindAt(statement, static_cast<int>(column + 1), integer[column], values[column]);
        } else {
            for (size_t column = 0; column < width; ++column)
                bound &=
                    sqlite3_bind_text(statement, static_cast<int>(column + 1), values[column].data(),
                                      static_cast<int>(values[column].size()), SQLITE_STATIC) == SQLITE_OK;
        }
        // A failed row does not stop the others. If the second of three fails, the first and third
        // are stored and committed, the second id stays 0 and the result is false. The row id is
        // read at once, as the next insert replaces it.
        if (!bound || !stepAll(statement, "insert into ", table->name))
            inserted = false;
        else if (rowIds)
            (*rowIds)[row] = sqlite3_last_insert_rowid(connection_);
    }
    return scope.commit() && inserted;
}

CVDataBase::Rows CVDataBase::select(const std::wstring& tableName, const Row& where, bool inTransaction) {
    return toRows(selectValues(plat::wideToUtf8(tableName), toValues(where), inTransaction));
}

// Gives no result; a caller that must know whether the row was stored uses saveValues.
void CVDataBase::save(const std::wstring& tableName, const Row& values, bool inTransaction,
                      const Row* where) {
    if (where) {
        const CVDataBaseValues whereValues = toValues(*where);
        saveValues(plat::wideToUtf8(tableName), toValues(values), inTransaction, &whereValues);
    } else {
        saveValues(plat::wideToUtf8(tableName), toValues(values), inTransaction);
    }
}

// Unlike save, this never inserts: where nothing matches, nothing changes. The scope's destructor
// commits.
void CVDataBase::updateRows(const std::wstring& tableName, const Row& values, const Row& where,
                            bool inTransaction) {
    const CVDataBaseValues setValues = toValues(values);
    const CVDataBaseValues whereValues = toValues(where);
    const CVDataBaseTable* table = usableTable(plat::wideToUtf8(tableName), setValues, &whereValues);
    if (!table || setValues.empty()) return;
    Scope scope(*this, inTransaction);
    if (!scope.ok()) return;
    Prepared* use = prepared(*table, Kind::kUpdate, setValues, whereValues);
    // The set values take the first parameters and the where values follow, so their start is the
    // number of set values.
    if (use && bindAll(*use, 0, setValues) && bindAll(*use, setValues.size(), whereValues))
        stepAll(use->statement, "update of ", table->name);
}

void CVDataBase::deleteRows(const std::wstring& tableName, const Row& where, bool inTransaction) {
    deleteValues(plat::wideToUtf8(tableName), toValues(where), inTransaction);
}

// The key is in both maps: where finds an existing entry, and values must carry it for the insert
// when there is none.
void CVDataBase::setValue(const std::wstring& key, const std::wstring& value, bool inTransaction) {
    const Row where{{L"key", key}};
    save(L"no_table", Row{{L"key", key}, {L"value", value}}, inTransaction, &where);
}

// A missing key, a stored empty value and a failed read all give an empty text.
std::wstring CVDataBase::getValue(const std::wstring& key, bool inTransaction) {
    const CVDataBaseResult result = selectValues("no_table", {{"key", plat::wideToUtf8(key)}}, inTransaction);
    const int column = result.indexOf("value");
    if (result.rows.empty() || column < 0) return {};
    return plat::utf8ToWide(result.rows.front()[column]);
}

void CVDataBase::createTables() {
    if (tables_.empty()) return;  // without a schema the file is not even created
    // Must come before the transaction, since SQLite cannot switch to write-ahead logging inside
    // one. Damage found here sets unusable_, so the Scope below fails to open and no table is
    // written.
    checkFile();
    Scope scope(*this, true);
    if (!scope.ok()) return;
    for (const auto& [name, table] : tables_) {
        char* message = nullptr;
        const std::string sql = table.createSql();
        if (sqlite3_exec(connection_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            // A table that cannot be created does not stop the rest; the scope commits the others
            // at the end.
            noteFailure(sqlite3_extended_errcode(connection_));
            OutputDebugStringA(("sqlite: " + sql + ": " + (message ? message : "") + "\n").c_str());
        }
        sqlite3_free(message);
    }
}

void CVDataBase::runBatch(const std::shared_ptr<CVDataBaseBatchAction>& action, bool async,
                          bool inTransaction) {
    if (!action) return;
    // Both are set before the action is queued, because the worker may start it at once. The
    // action gets a plain pointer to this object, which holds because the destructor empties the
    // queue before anything else.
    action->setDataBase(this);
    action->setTransaction(inTransaction);
    // A queued action runs later on the worker; otherwise it has finished, on the calling thread,
    // when this returns.
    if (async)
        queue_->addTask(action, CVTaskQueen::kAppend);
    else
        action->execute();
}

bool CVDataBase::waitForBatches(std::chrono::milliseconds limit) { return queue_->waitForQueuedTasks(limit); }
