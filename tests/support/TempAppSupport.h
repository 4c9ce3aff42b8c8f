#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <optional>

namespace mxo::test
{

/** A new, not yet created folder in the temporary directory whose name no parallel test process
    can pick too (the process id and a random part follow the prefix). */
juce::File uniqueTempFolder (const juce::String& prefix);

/** A fresh application-support folder for one test: MXO_APP_SUPPORT_DIR points at a new
    temporary folder while the object lives; the folder and its contents go afterwards and the
    variable gets its previous value back. */
class ScopedAppSupportDir
{
public:
    ScopedAppSupportDir();
    ~ScopedAppSupportDir();

    ScopedAppSupportDir (const ScopedAppSupportDir&) = delete;
    ScopedAppSupportDir& operator= (const ScopedAppSupportDir&) = delete;

    const juce::File& folder() const noexcept { return dir; }

private:
    juce::File dir;
    std::optional<std::string> previous;
};

/** Fixture for tests that touch the application-support folder. */
class AppSupportTest : public ::testing::Test
{
protected:
    ScopedAppSupportDir appSupport;
};

} // namespace mxo::test
