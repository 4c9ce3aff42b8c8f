#include <mxo_core/support/ProcessInfo.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#if defined(__APPLE__)
 #include <sys/sysctl.h>
#endif

namespace mxo::process
{
namespace
{
   #if defined(__linux__)
    // Seconds since 1970 at which the system booted, from the "btime" line of /proc/stat.
    std::int64_t bootTimeSeconds() noexcept
    {
        std::ifstream stat ("/proc/stat");
        std::string line;
        while (std::getline (stat, line))
            if (line.rfind ("btime ", 0) == 0)
                return std::strtoll (line.c_str() + 6, nullptr, 10);
        return 0;
    }

    // Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot. The second field
    // (the command name) may hold blanks and parentheses, so fields are counted after its last ')'.
    std::int64_t startTicks (std::int32_t pid) noexcept
    {
        std::ifstream file ("/proc/" + std::to_string (pid) + "/stat");
        std::string content ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        const auto close = content.rfind (')');
        if (close == std::string::npos)
            return 0;

        std::istringstream rest (content.substr (close + 1));
        std::string field;
        // After ')' come field 3 (state) onwards; field 22 is the 20th of them.
        for (int index = 3; index <= 22; ++index)
            if (! (rest >> field))
                return 0;
        return std::strtoll (field.c_str(), nullptr, 10);
    }
   #endif
} // namespace

std::int32_t currentId() noexcept
{
    return (std::int32_t) ::getpid();
}

std::int64_t startToken (std::int32_t pid) noexcept
{
    if (pid < 1)
        return 0;

   #if defined(__linux__)
    const auto ticks = startTicks (pid);
    const auto boot = bootTimeSeconds();
    const auto ticksPerSecond = ::sysconf (_SC_CLK_TCK);
    if (ticks <= 0 || boot <= 0 || ticksPerSecond <= 0)
        return 0;
    return boot * 1'000'000 + ticks * 1'000'000 / ticksPerSecond;
   #elif defined(__APPLE__)
    int query[] = { CTL_KERN, KERN_PROC, KERN_PROC_PID, pid };
    kinfo_proc info {};
    size_t size = sizeof (info);
    if (::sysctl (query, 4, &info, &size, nullptr, 0) != 0 || size == 0)
        return 0;
    return (std::int64_t) info.kp_proc.p_starttime.tv_sec * 1'000'000 + info.kp_proc.p_starttime.tv_usec;
   #else
    return 0;
   #endif
}

bool tokensMatch (std::int64_t a, std::int64_t b) noexcept
{
   #if defined(__linux__)
    return std::llabs (a - b) <= 1'000'000;
   #else
    return a == b;
   #endif
}

bool isSameProcess (std::int32_t pid, std::int64_t token) noexcept
{
    // Without a token any live process would pass, pid 1 for ever.
    if (pid < 1 || token == 0)
        return false;

    if (::kill (pid, 0) != 0 && errno != EPERM)
        return false;

    const auto start = startToken (pid);
    return start == 0 || tokensMatch (token, start);
}

bool isThisProcess (std::int32_t pid, std::int64_t token) noexcept
{
    if (pid != currentId() || token == 0)
        return false;

    const auto own = startToken (pid);
    return own != 0 && tokensMatch (token, own);
}

} // namespace mxo::process
