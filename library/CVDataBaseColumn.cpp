// A column's SQL definition.
#include "CVDataBaseColumn.h"

// Built by appending: g++ 12 at -O3 reports a false overlap for "text + literal" here.
std::string CVDataBaseColumn::definition() const {
    std::string text;
    text.append(field).append(" ").append(isInteger() ? "INTEGER " : "TEXT ");
    if (size > 0) text.append("(").append(std::to_string(size)).append(") ");
    if (primary)
        text.append("primary key ");
    else if (!key.empty())
        text.append(key).append(" ");
    if (!defaultValue.empty()) text.append("default ").append(defaultValue).append(" ");
    if (notnull) text.append("not null ");
    if (!extra.empty()) text.append(extra).append(" ");
    return text;
}
