// The Fenlo's saved state: parameters, section owners and the last change, the identity, and the
// five hosted slots. Each variant saves under its own root type and refuses the other's.

#include "FenloProcessor.h"

#include <mxo_core/support/Json.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/support/StateChunk.h>
#include <mxo_dsp/VarNumbers.h>

#include <set>

namespace
{
const juce::Identifier stateTag { FenloProcessor::isInstrument ? "BrevantFenloInstrument" : "MixoraFenlo" };
const juce::Identifier fenloTag { "Fenlo" };

juce::String ownersText (const std::array<mxo::Owner, mxo::chainSection::count>& owners)
{
    juce::StringArray tokens;
    for (const auto owner : owners)
        tokens.add (owner == mxo::Owner::User ? "user" : "ai");
    return tokens.joinIntoString (",");
}

/** True when the owners text names every section, each as a state of ours writes it. */
bool ownersComplete (const juce::StringArray& tokens)
{
    if (tokens.size() != mxo::chainSection::count)
        return false;
    for (const auto& token : tokens)
        if (token != "ai" && token != "user")
            return false;
    return true;
}

// A state refused whole or in part leaves the instance as it was, which the user would otherwise
// only notice as a lost mix: each refusal is named once in the log.
void refuse (const juce::String& what)
{
    mxo::log::write ("WARN ", what);
}
} // namespace

juce::ValueTree FenloProcessor::withinRanges (const juce::ValueTree& saved) const
{
    // The parameter tree keeps a saved value as written (out of range, or doubled as a repeated
    // attribute), and a parameter without a saved value keeps its own while the tree has none:
    // tree and parameter would then disagree, and the next save and restore would change the
    // sound. So the tree is rebuilt with one entry per parameter, in the saved order, its value
    // limited to the range; a value that is missing or not a finite number keeps the parameter's
    // current one. A saved state of our own comes through unchanged.
    juce::ValueTree tree (saved.getType());
    std::set<juce::String> done;

    const auto add = [&] (juce::RangedAudioParameter& parameter, const juce::var& stored) {
        const auto& range = parameter.getNormalisableRange();
        const auto value = stored.isVoid() ? std::numeric_limits<double>::quiet_NaN() : mxo::detail::toDouble (stored);
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", parameter.getParameterID(), nullptr);
        child.setProperty ("value",
                           std::isfinite (value) ? juce::jlimit ((double) range.start, (double) range.end, value)
                                                 : (double) range.convertFrom0to1 (parameter.getValue()),
                           nullptr);
        tree.appendChild (child, nullptr);
        done.insert (parameter.getParameterID());
    };

    for (const auto& child : saved)
    {
        const auto id = child.getProperty ("id").toString();
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (id)); parameter != nullptr && done.count (id) == 0)
            add (*parameter, child.getProperty ("value"));
    }
    for (auto* p : getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p); parameter != nullptr && done.count (parameter->getParameterID()) == 0)
            add (*parameter, {});
    return tree;
}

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
    juce::ValueTree root (stateTag);
    root.setProperty ("version", 1, nullptr);
    root.appendChild (parameters.copyState(), nullptr);

    juce::ValueTree fenlo (fenloTag);
    // The host object is the message thread's; elsewhere its last copy stands in.
    if (juce::MessageManager::existsAndIsCurrentThread())
        refreshSavedHost();
    {
        const juce::ScopedLock lock (stateLock);
        fenlo.setProperty ("host", savedHost, nullptr);
        fenlo.setProperty ("owners", ownersText (owners), nullptr);
        fenlo.setProperty ("lastChange", lastChange, nullptr);
    }
    root.appendChild (fenlo, nullptr);

    juce::ValueTree rack ("SlotRack");
    for (int p = 0; p < mxo::SlotRack::numSlots; ++p)
    {
        auto& slot = *slotRack.slots[(size_t) slotRack.slotAt (p)];
        const std::lock_guard guard (slot.lock);
        juce::ValueTree element ("HostedSlot");
        element.setProperty ("bypassed", slot.bypassed ? "1" : "0", nullptr);
        // The slots hold no plug-in yet, so no slot has a description to save.
        rack.appendChild (element, nullptr);
    }
    root.appendChild (rack, nullptr);

    destination.reset();
    if (const auto xml = root.createXml())
        copyXmlToBinary (*xml, destination);
}

void FenloProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    juce::String problem;
    const auto xml = mxo::xmlFromStateChunk (data, sizeInBytes, problem);
    if (xml == nullptr)
        return refuse ("Saved state refused: " + problem);

    const auto root = juce::ValueTree::fromXml (*xml);
    if (! root.isValid())
        return refuse ("Saved state refused: the XML does not form a value tree");
    if (! root.hasType (stateTag))
        return refuse ("Saved state refused: its root is " + mxo::quotedBriefly (root.getType().toString())
                       + ", not " + stateTag.toString());

    if (const auto saved = root.getChildWithName (parameters.state.getType()); saved.isValid())
    {
        parameters.replaceState (withinRanges (saved));
        showRealValuesToHost();
    }

    const juce::ScopedLock lock (stateLock);

    if (const auto fenlo = root.getChildWithName (fenloTag); fenlo.isValid())
    {
        const auto ownersSaved = fenlo.getProperty ("owners").toString();
        const auto tokens = juce::StringArray::fromTokens (ownersSaved, ",", {});
        if (! ownersComplete (tokens))
            refuse ("Saved section owners read in part: " + mxo::quotedBriefly (ownersSaved));
        for (int j = 0; j < juce::jmin (tokens.size(), mxo::chainSection::count); ++j)
            owners[(size_t) j] = tokens[j] == "user" ? mxo::Owner::User : mxo::Owner::Ai;

        lastChange = fenlo.getProperty ("lastChange").toString();
        const auto hostText = fenlo.getProperty ("host").toString();
        const auto rackState = root.getChildWithName ("SlotRack").createCopy();

        if (juce::MessageManager::existsAndIsCurrentThread())
            restoreIdentityAndSlots (hostText, rackState);
        else
            juce::MessageManager::callAsync ([weak = juce::WeakReference<FenloProcessor> (this), hostText, rackState] {
                if (auto* self = weak.get())
                    self->restoreIdentityAndSlots (hostText, rackState);
            });
    }

    // Restored values are the new baseline, not hand edits.
    knownSettings = currentSettings();
    if (notePointers)
        knownMidi = notePointers->read();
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
