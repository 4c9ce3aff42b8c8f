#pragma once

#include <mxo_core/protocol/PluginReports.h>

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace mxo
{

/** One instrument role of the library's role list; aliases lower-cased and trimmed. */
struct InstrumentRole
{
    juce::String id, display, family;
    juce::StringArray aliases;
};

/** One practice entry: a proven move for one instrument role, as its document gives it. */
struct LibraryEntry
{
    juce::String id;
    int version = 1;
    juce::String instrument;
    juce::StringArray goals;
    juce::StringArray genres; // or the single "*" for every genre
    juce::var move;           // the move object as read
    juce::var genreModifiers; // by genre id; void when the entry has none
    juce::var condition;
    juce::StringArray conflicts;
    juce::String rationale;
    juce::String reviewStatus;
};

/** What the parameters of one well-known hosted plug-in mean. */
struct PluginMap
{
    /** One described parameter; a banded one is already expanded into one per band. */
    struct Parameter
    {
        juce::String name;
        juce::String id;
        juce::String role;
        int band = 0; // the band of an expanded banded parameter; 0 for a plain one
        juce::String unit;
        std::optional<std::pair<double, double>> usefulRange;
        juce::String note;
        bool offLimits = false;
    };

    juce::String id;
    int version = 1;
    juce::StringArray names;
    juce::StringArray makers; // empty: any maker
    bool instrument = false;
    juce::String summary;
    juce::StringArray notes;
    std::vector<Parameter> parameters;
    juce::String reviewStatus;

    /** Whether this map describes a hosted plug-in of this name and maker (trimmed, any letter case). */
    bool matches (const juce::String& pluginName, const juce::String& maker) const;

    /** The map parameter that describes a hosted parameter: by id where the map gives one, else by name. */
    const Parameter* find (const ParameterInfo& parameter) const;
};

/** The 90 roles a plug-in map may give a parameter, in their fixed order. */
const juce::StringArray& pluginMapRoles();

/** The built-in knowledge library: roles, goals and genres, practice entries and plug-in maps, read
    once from its documents and read-only afterwards. */
struct KnowledgeLibrary
{
    /** One practice entry that fits a lookup, its move adjusted for the genre. */
    struct Match
    {
        const LibraryEntry* entry = nullptr; // one of the library's; valid while it lives
        double score = 0.0;
        bool fromRelatedRole = false;
        juce::var move; // a deep copy; the library's entry is never changed
        juce::String genreNote;
    };

    std::vector<InstrumentRole> roles;
    std::vector<PluginMap> maps;
    juce::StringArray goals;
    juce::StringArray genres;
    std::vector<LibraryEntry> entries; // sorted by id

    /** Reads (file name, JSON text) pairs into `library`. The first fault ends the reading with one
        message ("Library <name>: ..."); the library is replaced only on success. */
    static juce::Result load (const std::vector<std::pair<juce::String, juce::String>>& documents, KnowledgeLibrary& library);

    /** 1 for the same goal (or no goal asked), 0.5 for a related one, else 0. */
    static double goalAffinity (const juce::String& goal, const juce::String& entryGoal);

    /** The practice entries for an instrument role, a goal and a genre, best first, at most `limit`.
        The genre "unspecified" filters nothing; an empty goal takes every goal. */
    std::vector<Match> lookup (const juce::String& instrument, const juce::String& goal, const juce::String& genre,
                               size_t limit) const;

    /** The JSON object the planner sees of a match. */
    static juce::var matchToVar (const Match& match);
};

} // namespace mxo
