#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace mxo::host
{

/** CPU time spent so far, user and system together, in seconds: what a run's cost is measured
    from, as a difference between two readings. */
namespace cpuTimes
{
    /** Every thread of the process, those that have ended included (getrusage RUSAGE_SELF). */
    double process() noexcept;

    /** The calling thread. */
    double thisThread() noexcept;

    /** Each living thread of the process but the calling one, by its name (threads of one name
        summed), from /proc/self/task; empty where that cannot be read. Allocates: not for the
        audio thread. */
    std::map<juce::String, double> byThreadName();
} // namespace cpuTimes

} // namespace mxo::host
