/*
 * Redirects the application-support folder by swapping one environment variable: the constructor
 * remembers the old value before announcing a new folder, and the destructor restores it before
 * deleting that folder.
 */
#include "TempAppSupport.h"

#include <cstdlib>
#include <unistd.h>

namespace mxo::test
{
namespace
{
    constexpr const char* variable = "MXO_APP_SUPPORT_DIR";
}

juce::File uniqueTempFolder (const juce::String& prefix)
{
    const auto name = prefix + "-" + juce::String (::getpid()) + "-"
                      + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
}

ScopedAppSupportDir::ScopedAppSupportDir()
{
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned.
    if (const auto* value = std::getenv (variable))
        previous = value;

    dir = uniqueTempFolder ("mxo-app-support");
    const auto created = dir.createDirectory();
    EXPECT_TRUE (created.wasOk()) << created.getErrorMessage();
    ::setenv (variable, dir.getFullPathName().toRawUTF8(), 1);
}

ScopedAppSupportDir::~ScopedAppSupportDir()
{
    // A variable that was unset becomes unset again rather than empty.
    if (previous)
        ::setenv (variable, previous->c_str(), 1);
    else
        ::unsetenv (variable);

    dir.deleteRecursively();
}

} // namespace mxo::test
