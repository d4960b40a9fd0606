#include "CVDataBaseColumn.h"

std::string CVDataBaseColumn::definition() const {
    std::string text = field + " ";
    text += isInteger() ? "INTEGER " : "TEXT ";
    if (size > 0) text += "(" + std::to_string(size) + ") ";
    if (primary)
        text += "primary key ";
    else if (!key.empty())
        text += key + " ";
    if (!defaultValue.empty()) text += "default " + defaultValue + " ";
    if (notnull) text += "not null ";
    if (!extra.empty()) text += extra + " ";
    return text;
}
