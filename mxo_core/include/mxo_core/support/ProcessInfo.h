#pragma once

#include <cstdint>

/** What the system can tell about a process: whether it lives and when it started. */
namespace mxo::process
{

/** This process's id. */
std::int32_t currentId() noexcept;

/** When the process started, in microseconds since 1970, or 0 when it cannot be told.
    On Linux this is the start time in clock ticks since boot (/proc/<pid>/stat) plus the boot
    time (/proc/stat), so it has the resolution of one clock tick and moves with the wall clock's
    boot time; writer and reader compute it with this one function. */
std::int64_t startToken (std::int32_t pid) noexcept;

/** Whether two start tokens name the same process start. On Linux the boot time is whole seconds
    and moves when the wall clock is stepped, so tokens within a second of each other match. */
bool tokensMatch (std::int64_t a, std::int64_t b) noexcept;

/** Whether process pid is alive and (as far as can be told) the one that wrote the token.
    A token of 0 (the writer did not know it) matches no process; a process whose start time
    cannot be read matches any other token. */
bool isSameProcess (std::int32_t pid, std::int64_t token) noexcept;

/** Whether pid and token name this very process: the pid is this process's id and the token
    matches its start, which must be readable. This is the check before an address from an
    announcement is dereferenced, which only this process's own announcement may be. */
bool isThisProcess (std::int32_t pid, std::int64_t token) noexcept;

} // namespace mxo::process
