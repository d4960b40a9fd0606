// JSON parsing with its error logged, compact writing, and member reads that tolerate absence.
#include "CVJson.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "FileLogger.h"

rapidjson::Document parseJson(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    if (document.HasParseError()) {
        logString("JsonParse Error: " + std::to_string(document.GetErrorOffset()));
        document.SetNull();
    }
    return document;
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
