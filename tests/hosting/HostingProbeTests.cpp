#include <mxo_hosting/HostingProbe.h>

#include "CapturedLog.h"
#include "ChildProcessTest.h"
#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace mxo
{
namespace
{
    // The probe's entries without the logger's level and tag.
    juce::StringArray probeLines (const test::CapturedLog& log)
    {
        juce::StringArray lines;
        for (const auto& line : log.lines())
            if (const auto at = line.indexOf ("Hosting probe: "); at >= 0)
                lines.add (line.substring (0, 5) + line.substring (at));
        return lines;
    }

    bool logged (const test::CapturedLog& log, const juce::String& text)
    {
        return probeLines (log).contains (text);
    }
} // namespace

// Runs only in a child process started by the test below, as the once-flag is per process.
TEST (HostingProbeInChild, LogsTheHostAndThatChildProcessesWorkOnce)
{
    if (! test::isChildProcess())
        GTEST_SKIP() << "runs in a child process";

    const test::CapturedLog log;
    const juce::SharedResourcePointer<hostingProbe::Probe> probe; // as each Fenlo holds it
    hostingProbe::logEnvironmentOnce();
    hostingProbe::logEnvironmentOnce(); // a second Fenlo of the process: no lines
    const auto worked = juce::String ("INFO Hosting probe: child processes work (exit code 0)");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return logged (log, worked); }, 30000));
    test::runMessageLoopFor (100);

    const auto host = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName();
    const juce::StringArray expected { "INFO Hosting probe: running in " + host + " ("
                                           + juce::String (std::getenv ("MXO_PROBE_EXPECTS")) + ")",
                                       worked };
    EXPECT_EQ (probeLines (log), expected);
}

TEST (HostingProbe, SaysWhetherTheHostIsSandboxedAndThatChildProcessesWork)
{
    struct Case
    {
        std::optional<std::string> container;
        const char* expects;
    };
    const Case cases[] = {
        { std::nullopt, "not sandboxed" },
        { "", "not sandboxed" },
        { "com.example.host", "sandboxed" },
    };
    for (const auto& c : cases)
    {
        const auto result = test::runTestInChildProcess ("HostingProbeInChild.LogsTheHostAndThatChildProcessesWorkOnce",
                                                         { { "APP_SANDBOX_CONTAINER_ID", c.container },
                                                           { "MXO_PROBE_EXPECTS", std::string (c.expects) } });
        EXPECT_TRUE (result.passed()) << c.expects << "\n" << result.output;
    }
}

TEST (HostingProbe, AChildThatDoesNotFinishIsKilledWithAWarning)
{
    const test::CapturedLog log;
    hostingProbe::Probe probe ("/bin/sleep 30", 200);
    probe.start();
    EXPECT_TRUE (test::runMessageLoopUntil (
        [&] { return logged (log, "WARN Hosting probe: a child process started but did not finish within 5 s"); }, 30000));
}

// A host that unloads the bundle at once (validators do) must not leave the probe's thread
// running the bundle's code: the last holder kills the child and joins the thread.
TEST (HostingProbe, TheLastHolderKillsTheChildAndJoinsTheThread)
{
    const auto folder = test::uniqueTempFolder ("mxo-probe");
    ASSERT_TRUE (folder.createDirectory());
    const auto script = folder.getChildFile ("stays");
    const auto pidFile = folder.getChildFile ("pid");
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\necho $$ > '" + pidFile.getFullPathName() + "'\nexec sleep 30\n", false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));

    const test::CapturedLog log;
    auto probe = std::make_unique<hostingProbe::Probe> (script.getFullPathName());
    probe->start();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return pidFile.loadFileAsString().trim().getIntValue() > 0; }, 30000));
    const auto pid = pidFile.loadFileAsString().trim().getIntValue();
    probe.reset();

    EXPECT_NE (::kill (pid, 0), 0); // killed and reaped
    EXPECT_EQ (probeLines (log), juce::StringArray());
    folder.deleteRecursively();
}

} // namespace mxo
