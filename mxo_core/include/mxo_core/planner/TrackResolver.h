#pragma once

#include <mxo_core/planner/KnowledgeLibrary.h>
#include <mxo_core/protocol/Messages.h>

#include <juce_core/juce_core.h>

#include <vector>

namespace mxo
{

/** The identity of one connected track, as the planner knows it from the session model. */
struct TrackDescriptor
{
    juce::String id;    // the track's Fenlo id; what every result reports
    juce::String name;  // the host's track name; may be empty
    juce::String label; // the user's label in its Fenlo; may be empty
    juce::String role;  // the role chosen in its Fenlo: a role id of the library, or empty
    protocol::PluginKind kind = protocol::PluginKind::audio; // carried along, never read here
};

/** Tells which tracks a plain-text request names, by their names and labels and by the words of
    the library's instrument roles, and which role each track plays. Stateless: it only reads its
    arguments and the role list, which must outlive it and stay unchanged while a call runs.
    Lengths are counted in code points. */
struct TrackResolver
{
    /** The tracks a request names. */
    struct Resolution
    {
        juce::StringArray trackIds;                // named for certain; unique, in the order found
        std::vector<juce::StringArray> ambiguous; // one group (two ids or more) per role phrase to ask about
    };

    explicit TrackResolver (const std::vector<InstrumentRole>& roleList) : roles (roleList) {}
    TrackResolver (std::vector<InstrumentRole>&&) = delete; // the list must outlive the resolver

    /** The canonical form of a text for every comparison: lower case, ASCII letters and digits and
        every code point above ASCII kept, each run of anything else one space, no outer spaces.
        The same in every locale. */
    static juce::String normalise (const juce::String& text);

    /** Whether a normalised phrase occurs in a normalised text as a run of whole words; an empty
        phrase never does. */
    static bool containsPhrase (const juce::String& text, const juce::String& phrase);

    /** The track's role id: its explicit role when the library knows it, else the role of the longest
        alias in its label, else in its name (ties: the first in role-list order); empty when none. */
    juce::String effectiveRole (const TrackDescriptor& track) const;

    /** The tracks a request names, and the groups of candidates to ask about. */
    Resolution resolve (const juce::String& text, const std::vector<TrackDescriptor>& tracks) const;

    /** The candidates among `options` (the ids of one ambiguous group) that the user's answer picks. */
    juce::StringArray resolveAnswer (const juce::String& answer, const juce::StringArray& options,
                                     const std::vector<TrackDescriptor>& tracks) const;

    const std::vector<InstrumentRole>& roles;
};

} // namespace mxo
