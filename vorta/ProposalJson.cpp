/*
 * Converts one proposal into the object the page draws its card from: targets, moves, curves and
 * status. The proposal's amount is turned into a fraction once and handed down, so move settings,
 * plug-in changes and curves all describe the same strength. Names come from the registry as it is
 * now, while the effect of a move comes either from the recorded change or from a calculation on
 * the session's current state. Nothing is stored, so each call works it all out again.
 */
#include "ProposalJson.h"

#include "PageJson.h"

#include "TrackSummary.h"

#include <mxo_core/planner/PlanCompiler.h>
#include <mxo_core/planner/PluginMoves.h>
#include <mxo_dsp/ChainSettingsJson.h>

#include <algorithm>

namespace vortaUi
{
namespace
{
    bool isPluginMove (const mxo::Move& move)
    {
        return move.type == mxo::MoveType::PluginSet || move.type == mxo::MoveType::PluginPreset;
    }

    // The name is chosen in three steps: the live track's, then the one kept with the proposal if
    // it is not empty, then "Removed track". The target is listed in each case, so the page can
    // still match moves to it by trackId.
    juce::var targetObject (const juce::String& trackId, const mxo::Proposal& proposal, const FenloRegistry& registry)
    {
        juce::String name;
        if (const auto track = registry.getTrack (trackId))
        {
            name = track->displayName();
        }
        else
        {
            // The Fenlo has gone since: the name it had when the plan was proposed.
            const auto recorded = proposal.targetNames.find (trackId);
            name = recorded != proposal.targetNames.end() && recorded->second.isNotEmpty() ? recorded->second
                                                                                            : juce::String ("Removed track");
        }

        auto* o = new juce::DynamicObject();
        o->setProperty ("trackId", trackId);
        o->setProperty ("name", name);
        return juce::var (o);
    }

    // The pointer leads into the history's own records, so it must not be kept past a change to
    // the history. An empty id means that no change belongs to the proposal.
    const mxo::ChangeRecord* recordOf (const mxo::ChangeHistory& history, const juce::String& changeId)
    {
        if (changeId.isEmpty())
            return nullptr;

        const auto& records = history.getRecords();
        const auto found = std::find_if (records.begin(), records.end(),
                                         [&] (const auto& r) { return r.changeId == changeId; });
        return found != records.end() ? &*found : nullptr;
    }

    // What an applied change did to this plug-in, as recorded then; what the move would do now
    // while it is not applied (or its record has gone).
    std::vector<mxo::PluginEdit> editsFor (const mxo::Move& move, const mxo::Proposal& proposal,
                                           mxo::PlannerSession& session, double amount)
    {
        std::vector<mxo::PluginEdit> edits;

        if (const auto* record = recordOf (session.history, proposal.changeId))
        {
            for (const auto& edit : record->pluginEdits)
            {
                // One record holds the edits of the whole plan. If two moves set different
                // parameters of the same plug-in, track and plug-in ids alone would list both
                // edits under both moves, so the parameter must also be one this move names.
                const auto named = std::any_of (move.pluginSettings.begin(), move.pluginSettings.end(),
                                                [&] (const auto& s) { return s.parameterId == edit.parameterId; });
                if (edit.trackId == move.trackId && edit.pluginId == move.pluginId && named)
                    edits.push_back (edit);
            }
            // Returned even when empty: once a record exists, no fresh calculation is mixed in.
            // The plug-in already has its new values by then, so calculating again would no longer
            // show the step from old to new.
            return edits;
        }

        // Kept in a local because the iterator below points into it.
        const auto plugins = session.currentPlugins();
        const auto track = plugins.find (move.trackId);
        if (track == plugins.end())
            return edits;

        return mxo::pluginMoves::editsOf (move, track->second, amount);
    }

    juce::var pluginObject (const mxo::Move& move, const mxo::Proposal& proposal, mxo::PlannerSession& session,
                            const FenloRegistry& registry, double amount)
    {
        juce::String name ("Your plugin");
        juce::Array<juce::var> changes;

        const auto track = registry.getTrack (move.trackId);
        // Points into the local track above, which therefore has to stay in scope as long as this
        // pointer is used. It is null when either the track or the plug-in has gone.
        const auto* hosted = [&]() -> const mxo::HostedPluginState*
        {
            if (! track.has_value())
                return nullptr;
            const auto found = std::find_if (track->plugins.begin(), track->plugins.end(),
                                             [&] (const auto& p) { return p.id == move.pluginId; });
            return found != track->plugins.end() ? &*found : nullptr;
        }();

        // Without the plug-in the move still gets an object, with the general name and an empty
        // list of changes, even if a record of its edits exists.
        if (hosted != nullptr)
        {
            name = hosted->name;
            for (const auto& edit : editsFor (move, proposal, session, amount))
            {
                auto* change = new juce::DynamicObject();
                change->setProperty ("name", edit.name);
                change->setProperty ("from", edit.beforeText);
                change->setProperty ("to", edit.afterText);
                changes.add (juce::var (change));
            }
        }

        auto* o = new juce::DynamicObject();
        o->setProperty ("id", move.pluginId);
        o->setProperty ("name", name);
        o->setProperty ("changes", changes);
        o->setProperty ("preset", textOrNull (move.preset));
        return juce::var (o);
    }

    juce::var moveObject (int index, const mxo::Move& move, const mxo::Proposal& proposal, mxo::PlannerSession& session,
                          const FenloRegistry& registry, double amount)
    {
        auto* settings = new juce::DynamicObject();
        // These are the settings at the given amount, not the ones written in the move, so they
        // differ as the user turns the amount.
        for (const auto& [key, value] : mxo::PlanCompiler::effectiveSettings (move, amount))
            settings->setProperty (juce::Identifier (key), value);

        auto* o = new juce::DynamicObject();
        o->setProperty ("index", index);
        o->setProperty ("trackId", move.trackId);
        o->setProperty ("type", mxo::toString (move.type));
        o->setProperty ("settings", juce::var (settings));
        // Character and module are optional, and a void value tells the page that the move has
        // none.
        o->setProperty ("character", move.character.has_value() ? juce::var (mxo::toString (*move.character)) : juce::var());
        o->setProperty ("module", move.module.has_value() ? juce::var (mxo::toString (*move.module)) : juce::var());
        // Void for every move that is not about a hosted plug-in, so the page can tell the two
        // kinds apart by this property.
        o->setProperty ("plugin", isPluginMove (move) ? pluginObject (move, proposal, session, registry, amount) : juce::var());
        o->setProperty ("why", move.why);
        o->setProperty ("source", move.source);
        o->setProperty ("enabled", move.enabled);
        return juce::var (o);
    }
} // namespace

juce::var proposalJson (const mxo::Proposal& proposal, mxo::PlannerSession& session, const FenloRegistry& registry)
{
    // Dividing by 100.0 keeps the fraction whatever number type the percentage has: 50 becomes
    // 0.5.
    const auto amount = proposal.amountPercent / 100.0;
    const auto& plan = proposal.plan;

    juce::Array<juce::var> targets;
    for (const auto& trackId : plan.targets)
        targets.add (targetObject (trackId, proposal, registry));

    juce::Array<juce::var> moves;
    // Disabled moves are sent too, marked by "enabled". The index is therefore the move's position
    // in plan.moves and can be used to find it again.
    for (size_t i = 0; i < plan.moves.size(); ++i)
        moves.add (moveObject ((int) i, plan.moves[i], proposal, session, registry, amount));

    // Only an open proposal shows what it would do; its compile messages are the planner's business.
    auto* curves = new juce::DynamicObject();
    // Compiled against the settings the tracks have now, so the curves follow later edits. The
    // loop refers directly to a member of the returned result, which keeps that temporary alive
    // until the loop ends. For any other status the object is sent empty, not left out.
    if (proposal.status == mxo::Proposal::Status::proposed)
        for (const auto& change : mxo::PlanCompiler::compile (plan, session.currentSettings(), amount).changes)
            curves->setProperty (juce::Identifier (change.trackId), curve (change.after));

    auto* o = new juce::DynamicObject();
    o->setProperty ("id", proposal.id);
    o->setProperty ("status", mxo::toString (proposal.status));
    o->setProperty ("intent", plan.intent);
    o->setProperty ("explain", plan.explain);
    o->setProperty ("confidence", plan.confidence);
    o->setProperty ("targets", targets);
    o->setProperty ("moves", moves);
    o->setProperty ("amountPercent", proposal.amountPercent);
    o->setProperty ("auditioning", proposal.auditioning);
    o->setProperty ("appliedFromPreview", proposal.appliedFromPreview);
    o->setProperty ("proposedCurves", juce::var (curves));
    o->setProperty ("changeId", textOrNull (proposal.changeId));
    o->setProperty ("previewWarning", textOrNull (proposal.previewWarning));
    // Void when no cost is known, which is not the same as a cost of 0.
    o->setProperty ("credits", proposal.credits.has_value() ? juce::var (*proposal.credits) : juce::var());
    return juce::var (o);
}

} // namespace vortaUi
