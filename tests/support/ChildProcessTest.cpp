#include "ChildProcessTest.h"

#include <cstdlib>

namespace mxo::test
{
namespace
{
    constexpr const char* childMarker = "MXO_TEST_CHILD";

    std::optional<std::string> valueOf (const std::string& name)
    {
        if (const auto* value = std::getenv (name.c_str()))
            return value;
        return std::nullopt;
    }

    void assign (const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv (name.c_str(), value->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }
} // namespace

ChildResult runTestInChildProcess (const juce::String& testName, const Environment& environment)
{
    auto changes = environment;
    changes.emplace_back (childMarker, "1");

    Environment previous;
    for (const auto& [name, value] : changes)
    {
        previous.emplace_back (name, valueOf (name));
        assign (name, value);
    }

    ChildResult result;
    juce::ChildProcess child;
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    if (child.start (juce::StringArray { program, "--gtest_filter=" + testName }))
    {
        result.output = child.readAllProcessOutput();
        if (child.waitForProcessToFinish (60'000))
            result.exitCode = (int) child.getExitCode();
        else
            child.kill();
    }

    for (auto it = previous.rbegin(); it != previous.rend(); ++it)
        assign (it->first, it->second);

    return result;
}

bool isChildProcess()
{
    return std::getenv (childMarker) != nullptr;
}

} // namespace mxo::test
