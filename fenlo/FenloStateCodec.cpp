/*
 * Packs a Contents into one XML tree under the variant's root type and unpacks it again. write and
 * read mirror each other: what one appends as a child, the other looks up by type, so a renamed
 * tag must change for both. read judges just the chunk, the tree and its root; the owners text and
 * parameter values come out as they were stored. The caller then passes these through readOwners
 * and withinRanges, which settle bad or absent entries before anything is restored.
 */
#include "FenloStateCodec.h"

#include <mxo_core/support/StateChunk.h>
#include <mxo_dsp/VarNumbers.h>

#include <limits>
#include <map>
#include <set>

namespace mxo
{

namespace
{
// write names its child with fenloTag but appends the slot rack under the type it arrives with, so
// that type must be "SlotRack" for read to find it.
const juce::Identifier fenloTag { "Fenlo" };
const juce::Identifier slotRackTag { "SlotRack" };
} // namespace

void FenloStateCodec::write (const Contents& contents, juce::MemoryBlock& destination) const
{
    juce::ValueTree tree (root);
    tree.setProperty ("version", 1, nullptr);
    // appendChild links this very node, not a copy, and a node can have just one parent: the trees
    // in `contents` must not already belong to another tree.
    if (contents.parameters.isValid())
        tree.appendChild (contents.parameters, nullptr);

    if (contents.fenlo)
    {
        juce::ValueTree fenlo (fenloTag);
        fenlo.setProperty ("host", contents.fenlo->host, nullptr);
        fenlo.setProperty ("owners", contents.fenlo->owners, nullptr);
        fenlo.setProperty ("lastChange", contents.fenlo->lastChange, nullptr);
        tree.appendChild (fenlo, nullptr);
    }
    if (contents.slotRack.isValid())
        tree.appendChild (contents.slotRack, nullptr);

    // Emptied first, so that a failed conversion to XML leaves no bytes rather than the caller's
    // earlier ones.
    destination.reset();
    if (const auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

juce::Result FenloStateCodec::read (const void* data, int sizeInBytes, Contents& contents) const
{
    // Cleared before the first early return: after a failure the caller holds empty contents, not
    // a mix with older ones.
    contents = {};

    juce::String problem;
    const auto xml = xmlFromStateChunk (data, sizeInBytes, problem);
    if (xml == nullptr)
        return juce::Result::fail (problem);

    const auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return juce::Result::fail ("the XML does not form a value tree");
    // A well-formed state of the other variant ends here, before its parts are looked at.
    if (! tree.hasType (root))
        return juce::Result::fail ("its root is " + quotedBriefly (tree.getType().toString()) + ", not " + root.toString());

    // Copies of their own, free of the root: they may go to another thread or into another tree.
    contents.parameters = tree.getChildWithName (parametersType).createCopy();
    // A missing property reads as an empty string, so a "Fenlo" part that lacks some of them still
    // counts as present.
    if (const auto fenlo = tree.getChildWithName (fenloTag); fenlo.isValid())
        contents.fenlo = Contents::Fenlo { fenlo.getProperty ("host").toString(), fenlo.getProperty ("owners").toString(),
                                           fenlo.getProperty ("lastChange").toString() };
    // Without such a child this copies an invalid tree, which stays invalid and tells the caller
    // that the state had none.
    contents.slotRack = tree.getChildWithName (slotRackTag).createCopy();
    return juce::Result::ok();
}

juce::String FenloStateCodec::ownersText (const ChangeTracker::Owners& owners)
{
    // A section is known by its position alone: owners User, Ai, Ai give "user,ai,ai".
    juce::StringArray tokens;
    for (const auto owner : owners)
        tokens.add (owner == Owner::User ? "user" : "ai");
    return tokens.joinIntoString (",");
}

bool FenloStateCodec::readOwners (const juce::String& text, ChangeTracker::Owners& owners)
{
    // Tokens are not trimmed and empty ones between commas are kept, so "user,,ai" is three
    // tokens, the middle one read as Ai.
    const auto tokens = juce::StringArray::fromTokens (text, ",", {});
    // The owners are laid over before the text is judged, so they may have changed even when the
    // result is false. With two sections, "user,xx" sets User and Ai, then returns false for the
    // second token.
    for (int j = 0; j < juce::jmin (tokens.size(), (int) owners.size()); ++j)
        owners[(size_t) j] = tokens[j] == "user" ? Owner::User : Owner::Ai;

    if (tokens.size() != (int) owners.size())
        return false;
    for (const auto& token : tokens)
        if (token != "ai" && token != "user")
            return false;
    return true;
}

juce::ValueTree FenloStateCodec::withinRanges (const juce::ValueTree& saved, const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    // The parameter tree keeps a saved value as written (out of range, or doubled as a repeated
    // attribute), and a parameter without a saved value keeps its own while the tree has none:
    // tree and parameter would then disagree, and the next save and restore would change the
    // sound.
    std::map<juce::String, juce::RangedAudioParameter*> byId;
    for (auto* p : parameters)
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            byId.emplace (parameter->getParameterID(), parameter);

    juce::ValueTree tree (saved.getType());
    std::set<juce::String> done;

    // A missing value becomes NaN, so that it takes the same path as one that is not finite. In a
    // range of 0 to 2, a stored 5 becomes 2 and a stored NaN becomes the parameter's present
    // value, converted from its normalised form.
    const auto add = [&] (juce::RangedAudioParameter& parameter, const juce::var& stored) {
        const auto& range = parameter.getNormalisableRange();
        const auto value = stored.isVoid() ? std::numeric_limits<double>::quiet_NaN() : detail::toDouble (stored);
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
        // The first entry for an id wins; a repeated one, or one whose id no parameter has, is
        // dropped.
        if (const auto found = byId.find (id); found != byId.end() && done.count (id) == 0)
            add (*found->second, child.getProperty ("value"));
    }
    // Parameters the saved tree did not mention are added with a void value, which `add` turns
    // into their current one.
    for (auto* p : parameters)
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p); parameter != nullptr && done.count (parameter->getParameterID()) == 0)
            add (*parameter, {});
    return tree;
}

} // namespace mxo
