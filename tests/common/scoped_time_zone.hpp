#pragma once
// Sets TZ for the duration of a test (and calls tzset so the C library sees it), then puts
// the previous value back. POSIX zone strings such as "CET-1CEST,M3.5.0,M10.5.0/3" need no
// zone database, so results do not depend on the machine.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace varno::test {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_previous = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (m_previous)
            ::setenv("TZ", m_previous->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_previous;
};

} // namespace varno::test
