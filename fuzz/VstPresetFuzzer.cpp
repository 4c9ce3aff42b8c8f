// The reader of VST 3 preset files (".vstpreset") found in hosted plug-ins' preset folders.
#include "FuzzSupport.h"

#include <mxo_hosting/PluginPresets.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto state = mxo::pluginPresets::stateFromVstPreset (data, size);
    if (! state)
        return 0;

    // What comes out is a state JUCE's VST3 hosting reads: its two chunks, each in base64, each
    // no larger than the file it came from.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state->getData(), (int) state->getSize());
    mxo::fuzz::require (xml != nullptr && xml->hasTagName ("VST3PluginState"), "a state of JUCE's VST3 hosting");
    mxo::fuzz::require (xml->getNumChildElements() > 0, "at least one chunk");
    for (const auto* child : xml->getChildIterator())
    {
        mxo::fuzz::require (child->hasTagName ("IComponent") || child->hasTagName ("IEditController"),
                            "only the chunks JUCE reads");
        juce::MemoryBlock chunk;
        mxo::fuzz::require (chunk.fromBase64Encoding (child->getAllSubText()), "chunks in JUCE's base64 form");
        mxo::fuzz::require (chunk.getSize() <= size, "a chunk lies inside the file");
    }

    return 0;
}
