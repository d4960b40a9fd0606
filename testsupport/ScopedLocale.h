// The process's locale variables set to one locale while the holder lives (LANG set, LC_ALL and
// LC_CTYPE taken away, as they would override it), put back when it goes. What reads them once (the
// ANSI code page) must be told to read again. For tests on the main thread, while no other thread
// reads the environment.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

class ScopedLocale {
public:
    explicit ScopedLocale(const std::string& lang);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    std::optional<std::string> lang_, all_, ctype_;
};

}  // namespace testsupport
