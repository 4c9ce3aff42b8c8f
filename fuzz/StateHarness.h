#pragma once

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>

namespace mxo::fuzz
{

/** One plug-in instance for a whole fuzzing run, built on the message thread the run creates.
    Its files (announcements, logs) go to a temporary folder of its own. */
template <typename Processor>
class StateHarness
{
public:
    StateHarness()
    {
        ::setenv ("MXO_APP_SUPPORT_DIR", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_STATE_HOME", folder.getChildFile ("state").getFullPathName().toRawUTF8(), 1);
        processor = std::make_unique<Processor>();
    }

    ~StateHarness()
    {
        processor.reset();
        folder.deleteRecursively();
    }

    Processor& get() { return *processor; }

    /** Lets posted calls of a restore run. */
    static void dispatchPending() { juce::MessageManager::getInstance()->runDispatchLoopUntil (1); }

private:
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("mxo-fuzz-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    std::unique_ptr<Processor> processor;
};

} // namespace mxo::fuzz
