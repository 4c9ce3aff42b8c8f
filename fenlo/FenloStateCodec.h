#pragma once

#include "ChangeTracker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace mxo
{

/** The bytes of a Fenlo's saved state: a root of the variant's type holding the parameter tree,
    the "Fenlo" part (identity, section owners, last change) and the hosted slots, as a JUCE
    binary XML chunk. */
class FenloStateCodec
{
public:
    /** The type of the parameter tree within a state. */
    static inline const juce::Identifier parametersType { "PARAMETERS" };

    /** The root types of the two variants' states. */
    static inline const juce::Identifier effectRootType { "MixoraFenlo" };
    static inline const juce::Identifier instrumentRootType { "BrevantFenloInstrument" };

    /** What a state holds. */
    struct Contents
    {
        struct Fenlo
        {
            juce::String host;       // the identity: FenloHost::toVar as JSON text
            juce::String owners;     // as ownersText writes them
            juce::String lastChange;
        };

        juce::ValueTree parameters;  // invalid when the state holds none
        std::optional<Fenlo> fenlo;  // a save always writes it
        juce::ValueTree slotRack;    // "SlotRack", invalid when the state holds none
    };

    explicit FenloStateCodec (const juce::Identifier& rootType) : root (rootType) {}

    const juce::Identifier& getRootType() const noexcept { return root; }

    /** The state's bytes: the parameters, the Fenlo part and the slot rack, in that order. */
    void write (const Contents& contents, juce::MemoryBlock& destination) const;

    /** Reads what a host handed back, which may be anything; the reason for the log when it is
        not a state of this root type. Every part of `contents` is replaced. */
    juce::Result read (const void* data, int sizeInBytes, Contents& contents) const;

    /** "ai" or "user" per section, comma separated. */
    static juce::String ownersText (const ChangeTracker::Owners& owners);

    /** Lays the owners a text names over `owners`, token by token ("user" is the user's, any
        other token the Ai's; sections beyond the tokens keep theirs). False when the text does
        not name every section, each as ownersText writes it. */
    static bool readOwners (const juce::String& text, ChangeTracker::Owners& owners);

    /** A saved parameter tree made safe to restore: one entry per parameter, in the saved order
        and then the order given, each value limited to the parameter's range; a value that is
        missing or not a finite number is the parameter's current one. A tree a save wrote comes
        through unchanged. */
    static juce::ValueTree withinRanges (const juce::ValueTree& saved, const juce::Array<juce::AudioProcessorParameter*>& parameters);

private:
    juce::Identifier root;
};

} // namespace mxo
