#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace mxo::test
{

/** The description JUCE's VST3 format makes of one of our test plug-in bundles (the
    MXO_TEST_PLUGIN_... paths); an empty description when the bundle holds not exactly one. */
inline juce::PluginDescription describeTestPlugin (const char* bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    return found.size() == 1 ? *found[0] : juce::PluginDescription();
}

/** The parameter of that name, or none. */
inline juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (64) == name)
            return parameter;
    return nullptr;
}

} // namespace mxo::test
