#pragma once

/** A once-per-process look at the environment plug-in hosting runs in. */
namespace mxo::hostingProbe
{

/** At most once per process: notes whether the host is sandboxed and tests, on a short-lived
    thread, that a child process can be started (the out-of-process scanner needs it).
    Returns at once. */
void logEnvironmentOnce();

/** The outcome of the child-process test: -1 while unknown, 0 failed, 1 worked. */
int childProcessesWork() noexcept;

} // namespace mxo::hostingProbe
