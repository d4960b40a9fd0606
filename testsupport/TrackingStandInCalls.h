// Reads what the usage-tracking stand-in recorded, through its control entry points on a handle the
// test holds open: each call as its export's name followed by its arguments.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "VAVidIVStandIn.h"

namespace testsupport {

inline std::vector<std::vector<std::string>> trackingStandInCalls(void* library) {
    auto entry = [library](const char* name) {
        void* symbol = dlsym(library, name);
        if (!symbol) throw std::runtime_error(std::string("stand-in control missing: ") + name);
        return symbol;
    };
    const uint32_t count = reinterpret_cast<uint32_t (*)()>(entry("VAVidIVStandIn_CallCount"))();
    auto read = reinterpret_cast<uint32_t (*)(uint32_t, char*, uint32_t)>(entry("VAVidIVStandIn_Call"));
    std::vector<std::vector<std::string>> calls;
    for (uint32_t i = 0; i < count; ++i) {
        std::string text(read(i, nullptr, 0) + 1, '\0');
        text.resize(read(i, text.data(), static_cast<uint32_t>(text.size())));
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t at; (at = text.find(VAVIDIV_FIELD_SEPARATOR, start)) != std::string::npos; start = at + 1)
            fields.push_back(text.substr(start, at - start));
        fields.push_back(text.substr(start));
        calls.push_back(std::move(fields));
    }
    return calls;
}

}  // namespace testsupport
