/*
 * Keeps the change history and the planner's session in step with what happens outside the
 * planner. Hand edits become history records and notes, loudness reports become warnings on
 * running previews, and a track's report of applied settings corrects the record of that change.
 * The functions keep no state of their own: they find the record or proposal concerned in the
 * objects passed in, and where the page has something new to show they call the session's
 * onChange.
 */
#include "PlannerHooks.h"

#include <algorithm>

namespace mxo::plannerHooks
{
namespace
{
    // Used with <=, so in whole milliseconds it means less than 3 s: after a record at 10000, an
    // edit at 12999 merges and one at 13000 starts a new record.
    constexpr juce::int64 mergeWindowMs = 2999;

    void changed (const PlannerSession& session)
    {
        if (session.onChange)
            session.onChange();
    }

    // Moves that are switched off do not count, so a plan whose plug-in moves are all disabled
    // gives false.
    bool movesHostedPlugins (const MixPlan& plan)
    {
        return std::any_of (plan.moves.begin(), plan.moves.end(), [] (const Move& move) {
            return move.enabled && (move.type == MoveType::PluginSet || move.type == MoveType::PluginPreset);
        });
    }
} // namespace

void chainEditedByHand (ChangeHistory& history, PlannerSession& session, const juce::String& fenloId,
                        const juce::String& trackName, const ChainSettings& before, const ChainSettings& after,
                        juce::int64 nowMs)
{
    const auto& records = history.getRecords();
    if (! records.empty())
    {
        const auto& newest = records.back();
        // Only the newest record is considered, so any other change in between ends the merging.
        // The size test keeps records that cover several tracks from being altered by one track's
        // edit.
        if (newest.origin == ChangeOrigin::User && ! newest.undone && newest.after.size() == 1
            && newest.after.begin()->first == fenloId && nowMs - newest.timeMs <= mergeWindowMs)
        {
            // Only the after side is passed on. A run of small steps thus stays one change, and
            // returning here avoids a further record and note for each step.
            history.updateAfter (newest.changeId, fenloId, after, nowMs);
            changed (session);
            return;
        }
    }

    juce::StringArray sections;
    for (int section = 0; section < 16; ++section)
        if (! chainSection::soundsSame (before, after, section))
            sections.add (chainSection::name (section));
    const auto joined = sections.joinIntoString (", ");

    ChangeRecord record;
    record.label = "Adjusted by hand: " + joined;
    record.trackNames[fenloId] = trackName;
    record.before[fenloId] = before;
    record.after[fenloId] = after;
    record.origin = ChangeOrigin::User;
    history.add (std::move (record));

    // A read-only session still gets the history record above, but no note for its planner.
    if (! session.readOnly)
        session.vortaNotes.add ("The user adjusted " + trackName + "'s " + joined + " by hand; respect their settings.");
    changed (session);
}

void pluginEditedByHand (PlannerSession& session, const juce::String& displayName, const juce::String& pluginName,
                         const juce::StringArray& parameterNames)
{
    if (session.readOnly)
        return;
    session.vortaNotes.add ("The user changed " + parameterNames.joinIntoString (", ") + " on " + pluginName + " ("
                            + displayName + ") by hand; respect their settings.");
}

void analysisArrived (PlannerSession& session)
{
    for (auto& proposal : session.proposals)
    {
        // Hosted plug-ins matter here, so previews made only of other moves are passed over, as
        // are proposals that are not being auditioned.
        if (proposal.status != Proposal::Status::proposed || ! proposal.auditioning || ! movesHostedPlugins (proposal.plan))
            continue;

        for (const auto& fenloId : proposal.plan.targets)
        {
            const auto track = session.model.getTrack (fenloId);
            // The sum is above 0 only when the peak is above -1 dBFS: -0.9 warns, while exactly
            // -1.0 does not.
            if (! track.has_value() || ! track->analysis.hasAudio || track->analysis.loudness.samplePeakDbfs + 1.0f <= 0.0f)
                continue;

            const auto text = track->displayName() + " is peaking at " + juce::String (track->analysis.loudness.samplePeakDbfs, 1)
                              + " dBFS with this preview. Bring down the amount, or check the plugin's output.";
            // The peak is rounded to one decimal in the text, so -0.52 and -0.48 read the same and
            // a repeat of the standing warning does not call onChange again.
            if (text != proposal.previewWarning)
            {
                proposal.previewWarning = text;
                changed (session);
            }
        }
    }
}

void settingsApplied (ChangeHistory& history, const PlannerSession& session, const juce::String& fenloId,
                      const juce::String& requestId, const ChainSettings& settings)
{
    // "apply_p7" leads to proposal "p7". Reports for requests with another prefix are ignored.
    if (! requestId.startsWith ("apply_"))
        return;
    const auto proposalId = requestId.fromFirstOccurrenceOf ("apply_", false, false);

    const auto proposal = std::find_if (session.proposals.begin(), session.proposals.end(),
                                        [&] (const Proposal& p) { return p.id == proposalId; });
    if (proposal == session.proposals.end() || proposal->changeId.isEmpty())
        return;

    const auto& records = history.getRecords();
    const auto record = std::find_if (records.begin(), records.end(),
                                      [&] (const ChangeRecord& r) { return r.changeId == proposal->changeId; });
    // A report can come in after the user has undone the change, and must not rewrite it then.
    // Tracks that the change did not cover are not added to it either.
    if (record == records.end() || record->undone || record->after.count (fenloId) == 0)
        return;

    // Passes the record's own time, where a merged hand edit passes the present time.
    history.updateAfter (record->changeId, fenloId, settings, record->timeMs);
}

} // namespace mxo::plannerHooks
