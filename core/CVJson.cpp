// JSON parsing with its error logged, compact writing, and member reads that tolerate absence.
#include "CVJson.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "FileLogger.h"
#include "WinUtf.h"

namespace {

// Parses the text; on an error logs "JsonParse Error: " and the error's byte offset (with the file, when
// one is named, and what the parser met there), and answers a null document.
rapidjson::Document parseLogged(const std::string& text, const std::wstring* file) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    if (!document.HasParseError()) return document;
    std::wstring line = L"JsonParse Error: " + std::to_wstring(document.GetErrorOffset());
    if (file)
        line += L" (byte offset) in " + *file + L": " +
                plat::utf8ToWide(rapidjson::GetParseError_En(document.GetParseError()));
    logWString(line);
    document.SetNull();
    return document;
}

}  // namespace

rapidjson::Document parseJson(const std::string& text) { return parseLogged(text, nullptr); }

rapidjson::Document parseJson(const std::string& text, const std::wstring& file) {
    return parseLogged(text, &file);
}

std::string jsonToString(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

const rapidjson::Value* findMember(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject() || !key) return nullptr;
    const auto member = object.FindMember(key);
    return member == object.MemberEnd() ? nullptr : &member->value;
}

}  // namespace

std::string getJsonString(const rapidjson::Value& object, const char* key) {
    const rapidjson::Value* value = findMember(object, key);
    if (!value) return {};
    if (value->IsString()) return std::string(value->GetString(), value->GetStringLength());
    if (value->IsInt64()) return std::to_string(value->GetInt64());
    if (value->IsUint64()) return std::to_string(value->GetUint64());
    return {};
}

int64_t getJsonInt64(const rapidjson::Value& object, const char* key) {
    const rapidjson::Value* value = findMember(object, key);
    return value && value->IsInt64() ? value->GetInt64() : 0;
}

bool getJsonBool(const rapidjson::Value& object, const char* key) {
    const rapidjson::Value* value = findMember(object, key);
    return value && value->IsTrue();
}
