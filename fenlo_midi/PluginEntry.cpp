#include "FenloMidiProcessor.h"

// Called by JUCE's plug-in wrapper for every instance the host opens.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new FenloMidiProcessor();
}
