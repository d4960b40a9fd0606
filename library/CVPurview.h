// What the service lets a user do with one quality of a song: a role per quality holding operations
// per purpose (listen, download).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CVPurviewOperation {
public:
    bool needPay = false;
    bool needVip = false;
    int32_t purpose = 0;      // 1 listen, 2 download
    int32_t upgradeRole = 0;  // 0: permitted; any other value names what the user lacks
};

class CVPurviewRole {
public:
    std::string quality;
    bool isExist = false;
    std::vector<CVPurviewOperation> operations;  // in the service's order
};
