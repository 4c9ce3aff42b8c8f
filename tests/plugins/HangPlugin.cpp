#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <thread>

// A plug-in that never finishes loading, for the scanner's and the catalogue's time-outs.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    for (;;)
        std::this_thread::sleep_for (std::chrono::seconds (1));
}
