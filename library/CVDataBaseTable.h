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
    using Names = std::vector<std::string>;

    std::string name;
    std::map<std::string, CVDataBaseColumn, std::less<>> columns;  // ordered by the bytes of the name

    const CVDataBaseColumn* column(std::string_view field) const;
    bool isInteger(std::string_view field) const;
    // True when every name is a column of this table.
    bool hasColumns(const Names& names) const;

    // "CREATE TABLE IF NOT EXISTS name(definition, ...);" with the columns in name order.
    std::string createSql() const;
    // " WHERE a = ? AND b = ?" over the columns; empty for none.
    static std::string whereClause(const Names& where);
    // "?, ?, ?" for count values.
    static std::string valuesList(size_t count);
    std::string selectWhereSql(const Names& where) const;
    // Whether a row matches, without reading it.
    std::string existsSql(const Names& where) const;
    std::string insertSql(const Names& columns) const;
    std::string updateSql(const Names& columns, const Names& where) const;
    std::string deleteSql(const Names& where) const;
};
