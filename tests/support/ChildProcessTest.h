#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mxo::test
{

/** Environment changes for a child process: a name and its value, or nothing to unset it. */
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

/** What a child process left behind. */
struct ChildResult
{
    int exitCode = -1;
    juce::String output;

    /** The child ran exactly the one test, and it passed. */
    bool passed() const { return exitCode == 0 && output.contains ("[  PASSED  ] 1 test."); }
};

/** Runs one test of this test program in a child process, for behaviour that happens once per
    process (a once-only step, the process logger): the child starts with it fresh. The child
    sees MXO_TEST_CHILD=1 and the given environment changes; this process's environment is
    restored afterwards. Waits at most a minute. */
ChildResult runTestInChildProcess (const juce::String& testName, const Environment& environment = {});

/** True inside a child started by runTestInChildProcess. Tests that must run there skip
    themselves otherwise. */
bool isChildProcess();

} // namespace mxo::test
