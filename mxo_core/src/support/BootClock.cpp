#include <mxo_core/support/BootClock.h>

#include <ctime>

namespace mxo::bootClock
{

std::int64_t nowMs() noexcept
{
   #if defined(__linux__)
    constexpr auto clock = CLOCK_BOOTTIME;
   #else
    constexpr auto clock = CLOCK_MONOTONIC;
   #endif
    timespec now {};
    ::clock_gettime (clock, &now);
    return (std::int64_t) now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

} // namespace mxo::bootClock
