#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace mxo
{

/** One instrument role of the library's role list. */
struct InstrumentRole
{
    juce::String id, display, family;
    juce::StringArray aliases;
};

/** The built-in knowledge library: roles, goals and genres, practice entries and plug-in maps,
    as read from its JSON documents. */
class KnowledgeLibrary
{
public:
    /** Reads (file name, JSON text) pairs into the library. Returns an error text, empty on
        success: "Library " + name + ": " + message, or "Library is missing roles.json or
        goals.json". The library is replaced only on success. */
    static juce::String load (const std::vector<std::pair<juce::String, juce::String>>& documents, KnowledgeLibrary& library);

    int practiceEntryCount() const noexcept { return (int) entries.size(); }

    std::vector<InstrumentRole> roles;
    juce::StringArray goals;
    juce::StringArray genres;
    std::vector<juce::var> entries; // practice entries, each one JSON object
    std::vector<juce::var> pluginMaps;
};

} // namespace mxo
