#pragma once

#include <mxo_core/protocol/Messages.h>
#include <mxo_dsp/ChainSettings.h>

#include <map>
#include <vector>

namespace mxo
{

/** One applied change: the settings of each track before and after, with who made it. */
struct ChangeRecord
{
    enum class Origin
    {
        vorta,
        user
    };

    juce::String changeId; // "chg_" + 12 hexadecimal digits
    juce::int64 timeMs = 0;
    juce::String label;
    std::map<juce::String, juce::String> trackNames; // fenloId -> track name
    std::map<juce::String, ChainSettings> before, after;
    Origin origin = Origin::vorta;
    juce::String requestId;
    juce::Array<juce::var> pluginEdits, pluginPresets;
    juce::String proposalId;
    bool undone = false;
};

/** The bounded list of applied changes, newest last. Message thread. */
class ChangeHistory
{
public:
    static constexpr int maxRecords = 200;

    /** Appends the record, giving it an id and the current time when it has none; drops the
        oldest beyond 200. Returns the id. */
    juce::String add (ChangeRecord record);

    /** Sets the after-settings of a track in every record with that id, and its time. */
    void updateAfter (const juce::String& changeId, const juce::String& fenloId, const ChainSettings& settings, juce::int64 timeMs);

    /** {"version": 1, "records": [...]}. */
    juce::var toVar() const;

    /** Drops every record and reads those of a version-1 history whose changeId is not empty. */
    void restoreFrom (const juce::var& value);

    const std::vector<ChangeRecord>& getRecords() const noexcept { return records; }

private:
    std::vector<ChangeRecord> records;
};

} // namespace mxo
