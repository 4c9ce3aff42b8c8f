#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace mxo
{

/** The process-wide catalogue of installed plug-ins, shared by every Fenlo of the bundle through
    juce::SharedResourcePointer: the first holder creates it, the last one deletes it. It owns the
    plug-in format manager (VST3, and Audio Units on macOS) that the slot racks load through. */
class PluginCatalogue
{
public:
    PluginCatalogue();

    juce::AudioPluginFormatManager& getFormatManager() noexcept { return formats; }

private:
    juce::AudioPluginFormatManager formats;

    JUCE_DECLARE_NON_COPYABLE (PluginCatalogue)
};

} // namespace mxo
