// Song objects as the service sends them, for the suites that fill the library or answer "getsongs".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace playertest {

constexpr int64_t kFarFuture = 4102444800000;  // 2100

// One listen file as the service describes it: its quality, the upgrade role for listening (0:
// permitted) and its expiry.
struct ListenFile {
    std::string quality;
    int role = 0;
    int64_t expire = kFarFuture;
};

inline std::string listenUrl(const std::string& id, const std::string& quality) {
    return "https://cdn.test/" + id + "-" + quality + ".mp3?auth=token";
}

inline std::string songJson(const std::string& id, const std::vector<ListenFile>& files) {
    std::string listen, roles;
    for (const ListenFile& f : files) {
        listen += (listen.empty() ? "" : ",") + std::string(R"({"quality":")") + f.quality +
                  R"(","listenFile":")" + listenUrl(id, f.quality) + R"(","expire":)" +
                  std::to_string(f.expire) + "}";
        roles += (roles.empty() ? "" : ",") + std::string(R"({"quality":")") + f.quality +
                 R"(","isExist":"true","operationVOs":[{"purpose":"1","upgradeRole":")" +
                 std::to_string(f.role) + R"("}]})";
    }
    return R"({"songId":")" + id + R"(","songName":"Song )" + id + R"(","length":"180000","listenFiles":[)" +
           listen + R"(],"purviewRoleVOs":[)" + roles + "]}";
}

}  // namespace playertest
