#pragma once

#include <mxo_core/planner/PluginMoves.h>
#include <mxo_core/protocol/Messages.h>
#include <mxo_dsp/ChainSettings.h>

#include <map>
#include <optional>
#include <vector>

namespace mxo
{

/** One applied change: what it did to each touched track's chain and hosted plug-ins, who made it,
    and whether it has been undone. A plain value. */
struct ChangeRecord
{
    juce::String changeId; // "chg_" + 12 lower-case hexadecimal digits; empty until added
    juce::int64 timeMs = 0; // milliseconds since the epoch; 0 until added
    juce::String label;
    std::map<juce::String, juce::String> trackNames; // by Fenlo id
    std::map<juce::String, ChainSettings> before, after; // by Fenlo id; after: as the Fenlos report it back
    ChangeOrigin origin = ChangeOrigin::Vorta;
    juce::String proposalId; // empty for a hand edit
    juce::String requestId;  // "apply_" + the proposal id; empty for a hand edit
    std::vector<PluginEdit> pluginEdits;
    std::vector<PluginPresetEdit> pluginPresets;
    bool undone = false; // never cleared

    bool operator== (const ChangeRecord&) const = default;
};

/** What an undo sends to the Fenlos' chains: the whole settings of each track with something to revert. */
struct SettingsUndo
{
    std::map<juce::String, ChainSettings> settings;
    bool partial = false; // a section moved since the change, or a track is gone
};

/** What an undo sends to the Fenlos' hosted plug-ins. */
struct PluginUndo
{
    std::map<juce::String, std::vector<PluginChange>> changes;
    bool partial = false; // an edit moved since the change, or its plug-in or track is gone
};

/** The applied changes, oldest first, at most the newest 200 after every add. Message thread. */
class ChangeHistory
{
public:
    static constexpr int maxRecords = 200;

    /** Appends the record, giving it an identifier and the current time when it has none, keeps the
        newest 200 and returns the identifier. */
    juce::String add (ChangeRecord record);

    /** Stores a track's after-settings in every record with that identifier, and sets their time. */
    void updateAfter (const juce::String& changeId, const juce::String& fenloId, const ChainSettings& settings, juce::int64 timeMs);

    /** Marks every record with that identifier undone (for good). */
    void markUndone (const juce::String& changeId);

    /** The saved form: {"version": 1, "records": [...]}, members in their fixed order. */
    juce::var toVar() const;

    /** Replaces the records with those of a saved form. Anything damaged is left out, never an error:
        another version or no records gives an empty history, a record without an identifier is dropped. */
    void restoreFrom (const juce::var& saved);

    /** The chain settings that revert what still stands of a change: each section goes back only while
        it still shows what the change left. Nothing for an unknown or undone change. */
    std::optional<SettingsUndo> planSettingsUndo (const juce::String& changeId,
                                                  const std::map<juce::String, ChainSettings>& current) const;

    /** The hosted-plug-in changes that revert what still stands of a change: presets by putting the
        plug-in's earlier state back, parameters only while they sit where the change put them. */
    std::optional<PluginUndo> planPluginUndo (const juce::String& changeId,
                                              const std::map<juce::String, std::vector<HostedPluginState>>& current) const;

    const std::vector<ChangeRecord>& getRecords() const noexcept { return records; }

private:
    const ChangeRecord* find (const juce::String& changeId) const;

    std::vector<ChangeRecord> records;
};

} // namespace mxo
