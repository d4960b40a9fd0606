// The SQL text of a table's statements, built from schema columns with bound parameters only.
#include "CVDataBaseTable.h"

// Turns a table's schema columns into SQL text with one ? per value. Names go in unquoted, so name
// lists need checking with hasColumns first. Placeholders follow the order of the lists, and
// values must be bound in that same order.
const CVDataBaseColumn* CVDataBaseTable::column(std::string_view field) const {
    const auto it = columns.find(field);
    return it == columns.end() ? nullptr : &it->second;
}

bool CVDataBaseTable::isInteger(std::string_view field) const {
    const CVDataBaseColumn* found = column(field);
    // An undeclared column counts as not an integer.
    return found && found->isInteger();
}

// An empty list passes.
bool CVDataBaseTable::hasColumns(const Names& names) const {
    for (const std::string& field : names)
        if (!columns.count(field)) return false;
    return true;
}

std::string CVDataBaseTable::createSql() const {
    std::string sql = "CREATE TABLE IF NOT EXISTS ";
    sql.append(name).append("(");
    bool first = true;
    for (const auto& [field, col] : columns) {
        if (!first) sql.append(", ");
        sql.append(col.definition());
        first = false;
    }
    return sql.append(");");
}

std::string CVDataBaseTable::whereClause(const Names& where) {
    std::string clause;
    // In SQL, = never matches a NULL column, so such rows are left out.
    for (const std::string& field : where)
        clause.append(clause.empty() ? " WHERE " : " AND ").append(field).append(" = ?");
    return clause;
}

std::string CVDataBaseTable::valuesList(size_t count) {
    std::string list;
    for (size_t i = 0; i < count; ++i) list.append(i ? ", ?" : "?");
    return list;
}

std::string CVDataBaseTable::selectWhereSql(const Names& where) const {
    std::string sql = "SELECT * FROM ";
    return sql.append(name).append(whereClause(where)).append(";");
}

std::string CVDataBaseTable::existsSql(const Names& where) const {
    std::string sql = "SELECT 1 FROM ";
    // LIMIT 1 lets the search stop at the first match.
    return sql.append(name).append(whereClause(where)).append(" LIMIT 1;");
}

std::string CVDataBaseTable::insertSql(const Names& names) const {
    std::string sql = "INSERT INTO ";
    sql.append(name);
    // SQLite rejects an empty column list in parentheses, so a row without values needs this form.
    if (names.empty()) return sql.append(" DEFAULT VALUES;");
    sql.append(" (");
    for (size_t i = 0; i < names.size(); ++i) sql.append(i ? ", " : "").append(names[i]);
    return sql.append(") VALUES (").append(valuesList(names.size())).append(");");
}

// Names {a, b} with where {c} give "SET a = ?, b = ? WHERE c = ?", so c is parameter 3. Names must
// not be empty, or SET has nothing to assign.
std::string CVDataBaseTable::updateSql(const Names& names, const Names& where) const {
    std::string sql = "UPDATE ";
    sql.append(name).append(" SET ");
    for (size_t i = 0; i < names.size(); ++i) sql.append(i ? ", " : "").append(names[i]).append(" = ?");
    return sql.append(whereClause(where)).append(";");
}

// An empty where adds no clause, so the statement deletes every row.
std::string CVDataBaseTable::deleteSql(const Names& where) const {
    std::string sql = "DELETE FROM ";
    return sql.append(name).append(whereClause(where)).append(";");
}
