#pragma once

#include <clocale>
#include <string>

namespace mxo::test
{

/** The decimal-comma locale that scripts/install-deps.sh generates for the tests. */
inline constexpr const char* decimalCommaLocale = "de_DE.UTF-8";

/** Sets a locale for the scope of a test and puts the previous one back, whatever the test's outcome. */
class ScopedLocale
{
public:
    ScopedLocale() : previous (std::setlocale (LC_ALL, nullptr)) {}
    ~ScopedLocale() { std::setlocale (LC_ALL, previous.c_str()); }

    ScopedLocale (const ScopedLocale&) = delete;
    ScopedLocale& operator= (const ScopedLocale&) = delete;

    bool set (const char* name) { return std::setlocale (LC_ALL, name) != nullptr; }

private:
    std::string previous;
};

} // namespace mxo::test
