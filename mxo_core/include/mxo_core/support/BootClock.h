#pragma once

#include <cstdint>

/** The clock of the shared-memory heartbeats: milliseconds since the system booted, counting
    sleep, the same in every process of the machine and never stepped by a change of the wall
    clock (CLOCK_BOOTTIME on Linux, CLOCK_MONOTONIC on macOS, which also counts sleep). */
namespace mxo::bootClock
{

std::int64_t nowMs() noexcept;

} // namespace mxo::bootClock
