/*
 * Turns a Saved into the binary chunk a host keeps and back, by way of a ValueTree whose
 * properties become the attributes of one XML element. Both directions rely on the same root type
 * and property names, so a name changed on one side alone would read back as empty text.
 */
#include "VortaState.h"

#include <mxo_core/support/StateChunk.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace mxo::vortaState
{
namespace
{
    const juce::Identifier stateTag { "MixoraVorta" };
} // namespace

juce::MemoryBlock write (const Saved& saved)
{
    juce::ValueTree state (stateTag);
    state.setProperty ("version", 1, nullptr);
    state.setProperty ("vortaId", saved.vortaId, nullptr);
    state.setProperty ("selectedTrackId", saved.selectedTrackId, nullptr);
    state.setProperty ("history", saved.historyText, nullptr);

    juce::MemoryBlock chunk;
    if (const auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, chunk);
    return chunk;
}

std::optional<Saved> read (const void* data, int sizeInBytes, juce::String& problem)
{
    const auto xml = xmlFromStateChunk (data, sizeInBytes, problem);
    if (xml == nullptr)
        return std::nullopt;
    const auto state = juce::ValueTree::fromXml (*xml);
    if (! state.isValid())
    {
        problem = "the XML does not form a value tree";
        return std::nullopt;
    }
    if (! state.hasType (stateTag))
    {
        problem = "its root is " + quotedBriefly (state.getType().toString()) + ", not " + stateTag.toString();
        return std::nullopt;
    }

    // Clears whatever an earlier call left in `problem`. A missing property is a void var that
    // turns into empty text, so a chunk without "history" still reads.
    problem = {};
    return Saved { state.getProperty ("vortaId").toString(), state.getProperty ("selectedTrackId").toString(),
                   state.getProperty ("history").toString() };
}

} // namespace mxo::vortaState
