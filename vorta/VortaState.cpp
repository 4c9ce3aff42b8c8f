// The Vorta's saved state: its identity, the selected track and the change history, in JUCE's
// XML chunk. The restore runs on the message thread, in a fixed order.

#include "VortaProcessor.h"

#include <mxo_core/support/CallSync.h>
#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Json.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/support/StateChunk.h>

namespace
{
const juce::Identifier stateTag { "MixoraVorta" };
constexpr int saveWaitMs = 2000;

// A refused or partly read state leaves the instance with a new identity or an empty history,
// which the user would otherwise only notice as lost chats and undo steps: each refusal is
// named once in the log.
void refuse (const juce::String& what)
{
    mxo::log::write ("WARN ", what);
}
} // namespace

juce::MemoryBlock VortaProcessor::stateChunk() const
{
    juce::ValueTree state (stateTag);
    state.setProperty ("version", 1, nullptr);
    state.setProperty ("vortaId", vortaId, nullptr);
    state.setProperty ("selectedTrackId", selectedTrackId, nullptr);
    state.setProperty ("history", juce::JSON::toString (history.toVar(), true), nullptr);

    juce::MemoryBlock chunk;
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, chunk);
    return chunk;
}

void VortaProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // The identity, the selection and the history change on the message thread; a host that
    // saves from another thread gets them read there, unless the message thread is held.
    juce::MemoryBlock chunk;
    if (! mxo::callSync ([&] { chunk = stateChunk(); }, saveWaitMs))
        chunk = stateChunk();
    destination = std::move (chunk);
}

void VortaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    juce::String problem;
    const auto xml = mxo::xmlFromStateChunk (data, sizeInBytes, problem);
    if (xml == nullptr)
        return refuse ("Saved state refused: " + problem);
    const auto state = juce::ValueTree::fromXml (*xml);
    if (! state.isValid())
        return refuse ("Saved state refused: the XML does not form a value tree");
    if (! state.hasType (stateTag))
        return refuse ("Saved state refused: its root is " + mxo::quotedBriefly (state.getType().toString())
                       + ", not " + stateTag.toString());

    const auto savedId = state.getProperty ("vortaId").toString();
    const auto historyText = state.getProperty ("history").toString();
    const auto savedTrackId = state.getProperty ("selectedTrackId").toString();

    if (juce::MessageManager::existsAndIsCurrentThread())
        restoreState (savedId, historyText, savedTrackId);
    else
        juce::MessageManager::callAsync ([weak = juce::WeakReference<VortaProcessor> (this), savedId, historyText, savedTrackId] {
            if (auto* self = weak.get())
                self->restoreState (savedId, historyText, savedTrackId);
        });
}

void VortaProcessor::restoreState (const juce::String& savedId, const juce::String& historyText,
                                   const juce::String& savedTrackId)
{
    if (const auto parsed = mxo::json::parse (historyText))
        history.restoreFrom (*parsed);
    else
        refuse ("Saved history refused: the text is not JSON: " + mxo::quotedBriefly (historyText));

    // Only a well-formed identity is taken: it names the announcement file and the chats.
    const auto strict = mxo::strictIdentity (savedId);
    if (! strict.has_value())
        refuse ("Saved vortaId refused: " + mxo::quotedBriefly (savedId)
                + (savedId == juce::Uuid::null().toDashedString() ? " is the null UUID" : " is not a dashed UUID"));
    else if (*strict != vortaId)
    {
        vortaId = *strict;
        if (session != nullptr)
            session->projectId = vortaId;
        if (active)
            registry.start (vortaId);
    }

    if (session != nullptr && session->entries.isEmpty() && ! session->busy)
    {
        for (const auto& summary : chats.list())
        {
            if (summary.projectId != vortaId)
                continue;
            juce::String error;
            const auto chat = chats.load (summary.id, error);
            if (error.isEmpty() && session->openChat (chat).isEmpty())
                mxo::log::write ("INFO ", "Reopened this project's latest chat");
            break;
        }
    }

    if (savedTrackId != selectedTrackId)
    {
        selectedTrackId = savedTrackId;
        registry.setSpectrumTrack (savedTrackId);
        ++stateRevision;
    }

    ++stateRevision;
}
