#include "ChildProcessTest.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// The sanitizers' options of every test program, whoever starts it (CTest's ENVIRONMENT of a
// discovered test holds one variable only). A variable set by hand still wins over these.
extern "C"
{
__attribute__ ((visibility ("default"), used)) const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1:suppressions=" MXO_SANITIZER_DIR "/ubsan.supp";
}

__attribute__ ((visibility ("default"), used)) const char* __lsan_default_options()
{
    return "suppressions=" MXO_SANITIZER_DIR "/lsan.supp:print_suppressions=0";
}

__attribute__ ((visibility ("default"), used)) const char* __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1:suppressions=" MXO_SANITIZER_DIR "/tsan.supp";
}
}

// The test thread is JUCE's message thread: timers, async calls and endpoint callbacks are
// delivered when a test runs the message loop (MessageLoop.h).
int main (int argc, char** argv)
{
    // No test may reach the user's own keyring: the session bus is one that does not exist, so the
    // Vorta's store falls back to memory, unless a test starts a private keyring (PrivateKeyring.h).
    // A child process keeps the bus its parent test program chose.
    if (! mxo::test::isChildProcess())
        ::setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mxo-test-bus", 1);

    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
