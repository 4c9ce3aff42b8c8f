#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <thread>

/** A once-per-process look at the environment plug-in hosting runs in, for the log. */
namespace mxo::hostingProbe
{

/** The probe's thread and the child process it starts, owned by the Fenlos of the process through
    juce::SharedResourcePointer: when the last one goes, a child still running is killed and the
    thread joined, so nothing of the probe runs after the bundle's last instance (validators unload
    a bundle within the probe's 5 s). */
class Probe
{
public:
    /** The test program and how long it may take; tests give their own. */
    explicit Probe (juce::String command = "/usr/bin/true", int limitMs = 5000);
    ~Probe();

    /** Starts the thread that tries the test program and logs the outcome; once per object. */
    void start();

private:
    void tryChildProcess();

    const juce::String command;
    const int limitMs;
    std::atomic<bool> stopping { false };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (Probe)
};

/** At most once per process: logs the host's executable and whether it is sandboxed, then has the
    process's Probe (which the caller holds) test on its thread that a child process can be
    started. Returns at once. */
void logEnvironmentOnce();

} // namespace mxo::hostingProbe
