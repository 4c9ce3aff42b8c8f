#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>

// A plug-in that takes its host down while being loaded, for the scanner's and the catalogue's
// handling of a plug-in that crashes.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    std::abort();
}
