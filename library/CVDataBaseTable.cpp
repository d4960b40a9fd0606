#include "CVDataBaseTable.h"

const CVDataBaseColumn* CVDataBaseTable::column(std::string_view field) const {
    const auto it = columns.find(std::string(field));
    return it == columns.end() ? nullptr : &it->second;
}

bool CVDataBaseTable::isInteger(std::string_view field) const {
    const CVDataBaseColumn* found = column(field);
    return found && found->isInteger();
}

bool CVDataBaseTable::hasColumns(const CVDataBaseValues& values) const {
    for (const auto& [field, value] : values)
        if (!columns.count(field)) return false;
    return true;
}

std::string CVDataBaseTable::createSql() const {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + name + "(";
    bool first = true;
    for (const auto& [field, col] : columns) {
        if (!first) sql += ", ";
        sql += col.definition();
        first = false;
    }
    return sql + ");";
}

std::string CVDataBaseTable::whereClause(const CVDataBaseValues& where) {
    std::string clause;
    for (const auto& [field, value] : where) {
        clause += clause.empty() ? " WHERE " : " AND ";
        clause += field + " = ?";
    }
    return clause;
}

std::string CVDataBaseTable::valuesList(size_t count) {
    std::string list;
    for (size_t i = 0; i < count; ++i) list += i ? ", ?" : "?";
    return list;
}

std::string CVDataBaseTable::selectWhereSql(const CVDataBaseValues& where) const {
    return "SELECT * FROM " + name + whereClause(where) + ";";
}

std::string CVDataBaseTable::insertSql(const CVDataBaseValues& values) const {
    if (values.empty()) return "INSERT INTO " + name + " DEFAULT VALUES;";
    std::string names;
    for (const auto& [field, value] : values) names += (names.empty() ? "" : ", ") + field;
    return "INSERT INTO " + name + " (" + names + ") VALUES (" + valuesList(values.size()) + ");";
}

std::string CVDataBaseTable::updateSql(const CVDataBaseValues& values, const CVDataBaseValues& where) const {
    std::string sets;
    for (const auto& [field, value] : values) sets += (sets.empty() ? "" : ", ") + field + " = ?";
    return "UPDATE " + name + " SET " + sets + whereClause(where) + ";";
}

std::string CVDataBaseTable::deleteSql(const CVDataBaseValues& where) const {
    return "DELETE FROM " + name + whereClause(where) + ";";
}
