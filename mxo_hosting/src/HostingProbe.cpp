/*
 * Finds out whether the host lets the plugin start a child process, and logs the answer. A probe's
 * thread starts the child and polls it until it exits, runs past the limit or the destructor
 * raises the stop flag. logEnvironmentOnce() logs the host and its sandbox state, then starts the
 * probe its caller keeps alive.
 */
#include <mxo_hosting/HostingProbe.h>

#include <mxo_core/support/Log.h>

#include <cstdlib>
#include <mutex>

namespace mxo::hostingProbe
{

Probe::Probe (juce::String commandToTry, int limit) : command (std::move (commandToTry)), limitMs (limit) {}

Probe::~Probe()
{
    // The flag goes up before the join; in the other order the destructor could wait out the whole
    // limit.
    stopping.store (true);
    if (thread.joinable())
        thread.join();
}

void Probe::start()
{
    // A finished thread stays joinable until it is joined, so a second start() does not repeat the
    // test.
    if (! thread.joinable())
        thread = std::thread ([this] { tryChildProcess(); });
}

void Probe::tryChildProcess()
{
    juce::ChildProcess child;
    if (! child.start (command, 0))
    {
        log::write ("WARN ", "Hosting probe: this host does not let the plugin start a child process");
        return;
    }

    const auto started = juce::Time::getMillisecondCounter();
    for (;;)
    {
        if (! child.isRunning())
        {
            // 0 also for a child ended by a signal, whose code cannot be read.
            log::write ("INFO ", "Hosting probe: child processes work (exit code " + juce::String (child.getExitCode()) + ")");
            return;
        }

        // The counter is unsigned, so the difference stays right when it wraps.
        const auto late = (int) (juce::Time::getMillisecondCounter() - started) >= limitMs;
        if (late || stopping.load())
        {
            if (late)
                log::write ("WARN ", "Hosting probe: a child process started but did not finish within 5 s");
            child.kill();
            child.waitForProcessToFinish (1000); // reaps it
            return;
        }
        juce::Thread::sleep (2);
    }
}

void logEnvironmentOnce()
{
    static std::once_flag once;
    std::call_once (once, [] {
        const auto host = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName();
        const auto* container = std::getenv ("APP_SANDBOX_CONTAINER_ID");
        const bool sandboxed = container != nullptr && *container != 0;
        log::write ("INFO ", "Hosting probe: running in " + host + (sandboxed ? " (sandboxed)" : " (not sandboxed)"));

        // The caller holds the process's probe; this finds that one.
        juce::SharedResourcePointer<Probe> probe;
        probe->start();
    });
}

} // namespace mxo::hostingProbe
