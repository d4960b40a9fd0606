// One column of a table as the schema file declares it.
#pragma once

#include <cstdint>
#include <string>

class CVDataBaseColumn {
public:
    std::string field;
    std::string type;  // "i": an integer column; anything else: a text column
    int32_t size = 0;  // written into the definition when greater than 0
    bool notnull = false;
    std::string key;           // written after the type unless the column is the primary key
    std::string defaultValue;  // the schema's "default"
    std::string extra;         // written last
    bool primary = false;

    bool isInteger() const { return type == "i"; }
    // "name TYPE (size) primary key|key default x not null extra " as the create statement takes it.
    std::string definition() const;
};
