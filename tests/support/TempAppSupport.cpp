#include "TempAppSupport.h"

#include <cstdlib>
#include <unistd.h>

namespace mxo::test
{
namespace
{
    constexpr const char* variable = "MXO_APP_SUPPORT_DIR";
}

ScopedAppSupportDir::ScopedAppSupportDir()
{
    if (const auto* value = std::getenv (variable))
        previous = value;

    // Tests run in parallel processes: the name carries the process id and a random part.
    const auto name = "mxo-app-support-" + juce::String (::getpid()) + "-"
                      + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    const auto created = dir.createDirectory();
    EXPECT_TRUE (created.wasOk()) << created.getErrorMessage();
    ::setenv (variable, dir.getFullPathName().toRawUTF8(), 1);
}

ScopedAppSupportDir::~ScopedAppSupportDir()
{
    if (previous)
        ::setenv (variable, previous->c_str(), 1);
    else
        ::unsetenv (variable);

    dir.deleteRecursively();
}

} // namespace mxo::test
