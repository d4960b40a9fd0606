// Taking and putting back the locale variables.
#include "ScopedLocale.h"

#include <cstdlib>

namespace testsupport {

namespace {

// The value is copied, as a later setenv may invalidate getenv's pointer; nullopt keeps an unset
// variable apart from an empty one.
std::optional<std::string> take(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void put(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

// The initializers save all three values before the body changes any of them.
ScopedLocale::ScopedLocale(const std::string& lang)
    : lang_(take("LANG")), all_(take("LC_ALL")), ctype_(take("LC_CTYPE")) {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    ::setenv("LANG", lang.c_str(), 1);
}

ScopedLocale::~ScopedLocale() {
    put("LANG", lang_);
    put("LC_ALL", all_);
    put("LC_CTYPE", ctype_);
}

}  // namespace testsupport
