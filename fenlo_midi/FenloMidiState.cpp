// The saved state of Brevant Fenlo MIDI: the parameters and the identity, under a root of its own
// that the other variants' states do not have.

#include "FenloMidiProcessor.h"

#include <FenloStateCodec.h>

#include <mxo_core/support/Json.h>
#include <mxo_core/support/StateChunk.h>

void FenloMidiProcessor::refreshSavedHost()
{
    const auto text = host.toText(); // built again only after the identity changed
    const juce::ScopedLock lock (stateLock);
    savedHost = text;
}

void FenloMidiProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    juce::ValueTree root (stateTag);
    root.setProperty ("version", 1, nullptr);
    root.appendChild (parameters.copyState(), nullptr);

    // The host object is the message thread's; elsewhere its last copy stands in.
    if (juce::MessageManager::existsAndIsCurrentThread())
        refreshSavedHost();
    juce::ValueTree fenlo (fenloTag);
    {
        const juce::ScopedLock lock (stateLock);
        fenlo.setProperty ("host", savedHost, nullptr);
    }
    root.appendChild (fenlo, nullptr);

    if (const auto xml = root.createXml())
        copyXmlToBinary (*xml, destination);
}

void FenloMidiProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    juce::String problem;
    const auto xml = mxo::xmlFromStateChunk (data, sizeInBytes, problem);
    if (xml == nullptr)
        return;

    const auto root = juce::ValueTree::fromXml (*xml);
    if (! root.hasType (stateTag))
        return; // another plug-in's state, or another Fenlo variant's

    // Under the lock the timer compares with, so that no tick sees the restored values before
    // they are the reported ones.
    const juce::ScopedLock lock (stateLock);
    if (const auto saved = root.getChildWithName (parameters.state.getType()); saved.isValid())
        parameters.replaceState (mxo::FenloStateCodec::withinRanges (saved, getParameters()));

    if (const auto fenlo = root.getChildWithName (fenloTag); fenlo.isValid())
    {
        const auto hostText = fenlo.getProperty ("host").toString();
        if (juce::MessageManager::existsAndIsCurrentThread())
            restoreIdentity (hostText);
        else
            juce::MessageManager::callAsync ([weak = juce::WeakReference<FenloMidiProcessor> (this), hostText] {
                if (auto* self = weak.get())
                    self->restoreIdentity (hostText);
            });
    }

    lastReported = notePointers.read(); // the restored values are no change of the user's
}

void FenloMidiProcessor::restoreIdentity (const juce::String& hostText)
{
    if (const auto saved = mxo::json::parse (hostText))
        host.restoreFrom (*saved);
    refreshSavedHost();
}
