// One table of the schema: its columns in name order and the statements over them. Every statement
// names only columns of the schema and takes every value as a bound parameter ("?").
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CVDataBaseColumn.h"

// One row's values by column name, UTF-8, in ascending column order (the order the statements use).
using CVDataBaseValues = std::vector<std::pair<std::string, std::string>>;

class CVDataBaseTable {
public:
    std::string name;
    std::map<std::string, CVDataBaseColumn> columns;  // ordered by the bytes of the name

    const CVDataBaseColumn* column(std::string_view field) const;
    bool isInteger(std::string_view field) const;
    // True when every value names a column of this table.
    bool hasColumns(const CVDataBaseValues& values) const;

    // "CREATE TABLE IF NOT EXISTS name(definition, ...);" with the columns in name order.
    std::string createSql() const;
    // " WHERE a = ? AND b = ?" over the where map's columns; empty for an empty map.
    static std::string whereClause(const CVDataBaseValues& where);
    // "?, ?, ?" for count values.
    static std::string valuesList(size_t count);
    std::string selectWhereSql(const CVDataBaseValues& where) const;
    std::string insertSql(const CVDataBaseValues& values) const;
    std::string updateSql(const CVDataBaseValues& values, const CVDataBaseValues& where) const;
    std::string deleteSql(const CVDataBaseValues& where) const;
};
