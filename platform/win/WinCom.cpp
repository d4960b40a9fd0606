// BSTR strings: a 32-bit byte count, then the characters and a terminator; the pointer handed out is
// the first character's. The task allocator.
#include "WinCom.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

using Prefix = uint32_t;

// The prefix sits right before the characters; keep them aligned for OLECHAR.
constexpr size_t kHead = sizeof(OLECHAR) > sizeof(Prefix) ? sizeof(OLECHAR) : sizeof(Prefix);

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
    if (bytes > UINT32_MAX - sizeof(OLECHAR)) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(kHead + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    const Prefix count = static_cast<Prefix>(bytes);
    std::memcpy(block + kHead - sizeof(Prefix), &count, sizeof(Prefix));
    auto* chars = reinterpret_cast<OLECHAR*>(block + kHead);
    if (text && length)
        std::memcpy(chars, text, bytes);
    else if (length)
        std::memset(chars, 0, bytes);
    chars[length] = L'\0';
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

void SysFreeString(BSTR text) {
    if (!text) return;
    std::free(reinterpret_cast<unsigned char*>(text) - kHead);
}

UINT SysStringLen(BSTR text) {
    if (!text) return 0;
    Prefix count = 0;
    std::memcpy(&count, reinterpret_cast<unsigned char*>(text) - sizeof(Prefix), sizeof(Prefix));
    return count / sizeof(OLECHAR);
}

void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes); }

void CoTaskMemFree(void* memory) { std::free(memory); }
