// What the user reads when the library's database cannot keep what it is given: at the start, what was
// found of the file and that it was left as it is; later, why a record (the play queue) was not stored.
#pragma once

#include <string>

#include "CVDataBase.h"

namespace recordfaults {

// The start's notice of a database file that cannot be used, naming it ("本地音乐库无法打开：数据库“<path>”
// 已损坏，已原样保留"); empty for kNone.
std::wstring databaseNotice(DataBaseFault fault, const std::wstring& path, const std::string& reason);

// Why the database did not store what the calling thread gave it just now: the file that cannot be used,
// the data folder that is full or cannot be written, naming it ("数据文件夹“<folder>”空间不足").
std::wstring whyNotStored(const CVDataBase& database);

}  // namespace recordfaults
