#include "CpuTimes.h"

#include <fstream>
#include <iterator>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace mxo::host::cpuTimes
{
namespace
{
    double secondsOf (const timeval& t) noexcept
    {
        return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6;
    }

    // /proc files tell no size: read to their end.
    juce::String contentOf (const juce::File& file)
    {
        std::ifstream in (file.getFullPathName().toStdString());
        return juce::String (std::string (std::istreambuf_iterator<char> (in), {}));
    }

    // utime and stime, in clock ticks, from a /proc/<pid>/task/<tid>/stat line. The name before
    // them may hold spaces and parentheses: the fields start after the last ')'.
    double secondsOfStat (const juce::String& stat, double ticksPerSecond)
    {
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
        // After the name come state (field 3) and on; utime and stime are fields 14 and 15.
        if (fields.size() < 13)
            return 0.0;
        return (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) / ticksPerSecond;
    }
} // namespace

double process() noexcept
{
    rusage usage {};
    if (getrusage (RUSAGE_SELF, &usage) != 0)
        return 0.0;
    return secondsOf (usage.ru_utime) + secondsOf (usage.ru_stime);
}

double thisThread() noexcept
{
    timespec t {};
    if (clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return 0.0;
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

std::map<juce::String, double> byThreadName()
{
    std::map<juce::String, double> seconds;
    const auto ticksPerSecond = (double) sysconf (_SC_CLK_TCK);
    if (! (ticksPerSecond > 0.0))
        return seconds;

    const auto caller = juce::String ((juce::int64) gettid());
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                            juce::File::findDirectories))
    {
        const auto task = entry.getFile();
        if (task.getFileName() == caller)
            continue;
        const auto name = contentOf (task.getChildFile ("comm")).trim();
        const auto stat = contentOf (task.getChildFile ("stat"));
        if (name.isNotEmpty() && stat.isNotEmpty())
            seconds[name] += secondsOfStat (stat, ticksPerSecond);
    }
    return seconds;
}

} // namespace mxo::host::cpuTimes
