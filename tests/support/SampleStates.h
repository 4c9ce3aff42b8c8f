#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace mxo::test
{

/** The chunk a JUCE processor saves for the XML. */
inline juce::MemoryBlock chunkOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

inline juce::MemoryBlock chunkOf (const juce::ValueTree& tree)
{
    return chunkOf (*tree.createXml());
}

/** A saved chunk with its root renamed: the same state as another plug-in (or variant) saves it. */
inline juce::MemoryBlock withRoot (const juce::MemoryBlock& chunk, const juce::String& tag)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    jassert (xml != nullptr);
    xml->setTagName (tag);
    return chunkOf (*xml);
}

/** A Fenlo state with the given "Fenlo" attributes and nothing else (no parameters, no slots).
    The root names the variant, which only the test program knows. */
inline juce::MemoryBlock fenloStateWith (const juce::String& rootTag, const juce::String& owners, const juce::String& hostJson = {})
{
    juce::ValueTree root (rootTag);
    juce::ValueTree fenlo ("Fenlo");
    fenlo.setProperty ("owners", owners, nullptr);
    fenlo.setProperty ("host", hostJson, nullptr);
    root.appendChild (fenlo, nullptr);
    return chunkOf (root);
}

/** A Vorta state in the saved layout with the given attributes. */
inline juce::MemoryBlock vortaStateWith (const juce::String& vortaId, const juce::String& history, const juce::String& selectedTrackId)
{
    juce::ValueTree state ("MixoraVorta");
    state.setProperty ("version", 1, nullptr);
    state.setProperty ("vortaId", vortaId, nullptr);
    state.setProperty ("selectedTrackId", selectedTrackId, nullptr);
    state.setProperty ("history", history, nullptr);
    return chunkOf (state);
}

} // namespace mxo::test
