// The Fenlo's saved state: parameters, section owners and the last change, the identity, and the
// five hosted slots. Each variant saves under its own root type and refuses the other's.

#include "FenloProcessor.h"

#include <mxo_core/support/Json.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/support/StateChunk.h>

namespace
{
// A state refused whole or in part leaves the instance as it was, which the user would otherwise
// only notice as a lost mix: each refusal is named once in the log.
void refuse (const juce::String& what)
{
    mxo::log::write ("WARN ", what);
}
} // namespace

void FenloProcessor::showRealValuesToHost()
{
    // The tree tells the parameters only of values that change. A host may have left a
    // parameter's normalised value between the values it stands for (a switch set to 0.3 is off)
    // and would go on showing and automating from that: every parameter now holds exactly the
    // normalised form of its value, and the host hears of each one that did not.
    for (auto* p : getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (const auto* raw = parameters.getRawParameterValue (parameter->getParameterID()))
                if (const auto exact = parameter->convertTo0to1 (raw->load()); parameter->getValue() != exact)
                    parameter->setValueNotifyingHost (exact);
}

void FenloProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    mxo::FenloStateCodec::Contents contents;
    contents.parameters = parameters.copyState();

    // The host object is the message thread's; elsewhere its last copy stands in.
    if (juce::MessageManager::existsAndIsCurrentThread())
        refreshSavedHost();
    {
        const juce::ScopedLock lock (stateLock);
        contents.fenlo = mxo::FenloStateCodec::Contents::Fenlo { savedHost, mxo::FenloStateCodec::ownersText (tracker.getOwners()), tracker.getLastChange() };
    }

    contents.slotRack = slotRack.writeState();

    stateCodec.write (contents, destination);
}

void FenloProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    mxo::FenloStateCodec::Contents saved;
    if (const auto read = stateCodec.read (data, sizeInBytes, saved); read.failed())
        return refuse ("Saved state refused: " + read.getErrorMessage());

    if (saved.parameters.isValid())
    {
        parameters.replaceState (mxo::FenloStateCodec::withinRanges (saved.parameters, getParameters()));
        showRealValuesToHost();
    }

    const juce::ScopedLock lock (stateLock);

    if (saved.fenlo)
    {
        auto owners = tracker.getOwners();
        if (! mxo::FenloStateCodec::readOwners (saved.fenlo->owners, owners))
            refuse ("Saved section owners read in part: " + mxo::quotedBriefly (saved.fenlo->owners));
        tracker.setOwners (owners);
        tracker.setLastChange (saved.fenlo->lastChange);

        const auto hostText = saved.fenlo->host;
        const auto rackState = saved.slotRack;
        if (juce::MessageManager::existsAndIsCurrentThread())
            restoreIdentityAndSlots (hostText, rackState);
        else
            juce::MessageManager::callAsync ([weak = juce::WeakReference<FenloProcessor> (this), hostText, rackState] {
                if (auto* self = weak.get())
                    self->restoreIdentityAndSlots (hostText, rackState);
            });
    }

    // Restored values are the new baseline, not hand edits.
    tracker.rebase (pointers.read());
    if (notePointers)
        tracker.rebaseNotes (notePointers->read());
}

void FenloProcessor::restoreIdentityAndSlots (const juce::String& hostText, const juce::ValueTree& rackState)
{
    if (const auto saved = mxo::json::parse (hostText))
        host.restoreFrom (*saved);
    else
        refuse ("Saved identity refused: the host text is not JSON: " + mxo::quotedBriefly (hostText));
    refreshSavedHost();
    slotRack.restoreState (rackState);
}
