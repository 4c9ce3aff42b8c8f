#include <mxo_hosting/HostingProbe.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

namespace mxo::hostingProbe
{
namespace
{
    std::atomic<int> childProcessResult { -1 };
}

void logEnvironmentOnce()
{
    static std::once_flag once;
    std::call_once (once, [] {
        juce::Thread::launch ([] {
            juce::ChildProcess child;
            const auto started = child.start ("/bin/true", 0);
            const auto finished = started && child.waitForProcessToFinish (5000);
            childProcessResult.store (finished ? 1 : 0);
        });
    });
}

int childProcessesWork() noexcept
{
    return childProcessResult.load();
}

} // namespace mxo::hostingProbe
