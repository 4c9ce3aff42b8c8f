#include <mxo_core/planner/PlannerSession.h>

#include <mxo_core/planner/PlanCompiler.h>
#include <mxo_core/planner/PlanValidation.h>
#include <mxo_core/planner/PluginMoves.h>
#include <mxo_core/support/Log.h>

#include "ValidationPass.h"

namespace mxo
{
namespace
{
    const juce::String acceptedNote ("Shown to the user as a proposal card with A/B preview and your explain line. Nothing is "
                                     "applied until they press Apply. This request is complete.");
    const juce::String noLongerFitsText ("This proposal no longer fits the Fenlos' current settings.");
    const juce::String offlineText ("Couldn't apply: a target Fenlo is offline. Nothing was changed.");
    const juce::String previewStoppedText ("Preview stopped: a Fenlo went offline.");

    bool isPluginMove (const Move& move)
    {
        return move.type == MoveType::PluginSet || move.type == MoveType::PluginPreset;
    }

    TrackFacts factsOf (const TrackState& track, bool inScope)
    {
        TrackFacts facts;
        facts.id = track.fenloId;
        facts.name = track.displayName();
        facts.inScope = inScope;
        facts.kind = (int) track.kind;
        facts.hasAudio = track.analysis.hasAudio;
        facts.samplePeakDbfs = track.analysis.loudness.samplePeakDbfs;
        facts.correlation = track.analysis.loudness.correlation;
        facts.width = track.analysis.loudness.width;
        facts.settings = track.chain;
        facts.plugins = track.plugins;
        return facts;
    }

    juce::var rejected (const std::vector<Violation>& violations)
    {
        juce::Array<juce::var> list;
        for (const auto& v : violations)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("code", v.code);
            o->setProperty ("move_index", v.moveIndex);
            o->setProperty ("message", v.message);
            list.add (juce::var (o));
        }
        auto* result = new juce::DynamicObject();
        result->setProperty ("status", "rejected");
        result->setProperty ("violations", list);
        return juce::var (result);
    }

    /** The open proposal the page names; null when there is none or the chat is not ours to change. */
    Proposal* openProposal (PlannerSession& session, const juce::String& id)
    {
        if (session.readOnly)
            return nullptr;
        for (auto& p : session.proposals)
            if (p.id == id)
                return p.status == Proposal::Status::proposed ? &p : nullptr;
        return nullptr;
    }

    /** The enabled hosted-plug-in moves checked again against the plug-ins as they are now: a plug-in
        may have gone, stopped, lost a preset or had a parameter taken over by hand since the plan was
        accepted. One sentence per problem; empty when every move still resolves. */
    juce::StringArray stalePluginMoves (const MixPlan& plan, const SessionModel& model)
    {
        juce::StringArray problems;
        std::vector<TrackState> tracks;
        for (int index = 0; index < (int) plan.moves.size(); ++index)
        {
            const auto& move = plan.moves[(size_t) index];
            if (! move.enabled || ! isPluginMove (move))
                continue;
            if (tracks.empty())
                tracks = model.getTracks();

            std::optional<TrackFacts> facts;
            for (const auto& track : tracks)
                if (track.fenloId == move.trackId)
                    facts = factsOf (track, true);

            validation::Pass pass;
            validation::validatePluginMove (move, index, facts.has_value() ? &*facts : nullptr, pass);
            for (const auto& v : pass.result.violations)
                problems.add (v.message);
        }
        return problems;
    }
} // namespace

juce::var PlannerSession::proposePlan (const juce::var& input)
{
    MixPlan plan;
    if (const auto error = MixPlan::parse (input, plan); error.isNotEmpty())
        return rejected ({ { "malformed", -1, error } });

    ValidationContext context;
    for (const auto& track : model.getTracks())
        context.tracks.push_back (factsOf (track, scope.trackIds.contains (track.fenloId)));

    if (const auto validation = validatePlan (plan, context); ! validation.violations.empty())
        return rejected (validation.violations);

    for (auto& p : proposals)
    {
        if (p.status != Proposal::Status::proposed)
            continue;
        if (p.auditioning)
        {
            // The Fenlos playing it are those of the superseded plan, not the new one.
            model.endAudition (p.plan.targets, p.auditionRequestId);
            p.auditioning = false;
        }
        p.status = Proposal::Status::superseded;
    }

    Proposal proposal;
    proposal.id = drawId ("p");
    proposal.plan = plan;
    for (const auto& target : plan.targets)
        if (const auto track = model.getTrack (target))
            proposal.targetNames[target] = track->displayName();
    if (requestCredits > 0)
        proposal.credits = requestCredits;

    requestProposalId = proposal.id;
    proposals.push_back (proposal);
    addEntry (ConversationEntry::Kind::proposal, plan.intent, proposal.id);
    focus = plan.targets;

    auto* result = new juce::DynamicObject();
    result->setProperty ("status", "accepted");
    result->setProperty ("plan_id", proposal.id);
    result->setProperty ("note", acceptedNote);
    return juce::var (result);
}

void PlannerSession::refreshAudition (Proposal& p)
{
    if (! p.auditioning)
        return;

    if (const auto stale = stalePluginMoves (p.plan, model); ! stale.isEmpty())
    {
        model.endAudition (p.plan.targets, p.auditionRequestId);
        p.auditioning = false;
        addEntry (ConversationEntry::Kind::error, noLongerFitsText, {}, stale.joinIntoString ("; "));
        return;
    }

    const auto amount = p.amountPercent / 100.0;
    std::map<juce::String, ChainSettings> audition;
    for (const auto& change : PlanCompiler::compile (p.plan, currentSettings(), amount).changes)
        audition[change.trackId] = change.after;

    // A track whose chain moves are all left out still takes its own settings, replacing an earlier preview.
    const auto current = currentSettings();
    for (const auto& move : p.plan.moves)
    {
        if (isPluginMove (move) || audition.count (move.trackId) != 0)
            continue;
        if (const auto found = current.find (move.trackId); found != current.end())
            audition[move.trackId] = found->second;
    }

    auto sent = model.sendSettings (audition, true, p.auditionRequestId, p.plan.intent);
    if (sent)
        sent = model.sendPluginChanges (pluginMoves::compile (p.plan, currentPlugins(), amount).changes, true,
                                        p.auditionRequestId, p.plan.intent);

    if (! sent)
    {
        // Fenlos that took part of this preview would otherwise keep playing it behind a card that shows none.
        model.endAudition (p.plan.targets, p.auditionRequestId);
        p.auditioning = false;
        addEntry (ConversationEntry::Kind::error, previewStoppedText);
    }
}

bool PlannerSession::setAudition (const juce::String& proposalId, bool on)
{
    auto* p = openProposal (*this, proposalId);
    if (p == nullptr || p->auditioning == on)
        return false;

    if (on)
    {
        if (const auto stale = stalePluginMoves (p->plan, model); ! stale.isEmpty())
        {
            addEntry (ConversationEntry::Kind::error, noLongerFitsText, {}, stale.joinIntoString ("; "));
            changed();
            return false;
        }
        p->auditionRequestId = drawId ("aud_" + p->id + "_");
        p->auditioning = true;
        refreshAudition (*p);
    }
    else
    {
        model.endAudition (p->plan.targets, p->auditionRequestId);
        p->auditioning = false;
        p->previewWarning = {};
    }

    changed();
    return true;
}

bool PlannerSession::setMoveEnabled (const juce::String& proposalId, int index, bool enabled)
{
    auto* p = openProposal (*this, proposalId);
    if (p == nullptr || index < 0 || index >= (int) p->plan.moves.size())
        return false;

    p->plan.moves[(size_t) index].enabled = enabled;
    refreshAudition (*p);
    changed();
    return true;
}

bool PlannerSession::setProposalAmount (const juce::String& proposalId, int percent)
{
    auto* p = openProposal (*this, proposalId);
    if (p == nullptr)
        return false;

    p->amountPercent = juce::jlimit (50, 150, percent);
    refreshAudition (*p);
    changed();
    return true;
}

bool PlannerSession::applyProposal (const juce::String& proposalId)
{
    auto* p = openProposal (*this, proposalId);
    if (p == nullptr)
        return false;

    const auto amount = p->amountPercent / 100.0;
    const auto chain = PlanCompiler::compile (p->plan, currentSettings(), amount);
    const auto plugins = pluginMoves::compile (p->plan, currentPlugins(), amount);
    const auto pluginWork = ! plugins.edits.empty() || ! plugins.presets.empty();

    auto problems = chain.messages;
    problems.addArray (stalePluginMoves (p->plan, model));
    if (! problems.isEmpty() || (chain.changes.empty() && ! pluginWork))
    {
        addEntry (ConversationEntry::Kind::error, noLongerFitsText, {}, problems.joinIntoString ("; "));
        changed();
        return false;
    }

    ChangeRecord record;
    std::map<juce::String, ChainSettings> send;
    for (const auto& change : chain.changes)
    {
        record.before[change.trackId] = change.before;
        record.after[change.trackId] = change.after;
        send[change.trackId] = change.after;
    }

    // Each send is all or nothing on its own; checking every Fenlo of both first keeps the chain half
    // from going out when the hosted-plug-in half cannot.
    juce::StringArray addressed;
    for (const auto& [id, settings] : send)
        addressed.addIfNotAlreadyThere (id);
    if (pluginWork)
        for (const auto& [id, changes] : plugins.changes)
            addressed.addIfNotAlreadyThere (id);

    std::map<juce::String, juce::String> names;
    bool reachable = true;
    for (const auto& id : addressed)
    {
        const auto track = model.getTrack (id);
        reachable = reachable && track.has_value() && track->connected;
        if (track.has_value())
            names[id] = track->displayName();
    }

    const auto requestId = "apply_" + p->id;
    const auto label = p->plan.explain.isNotEmpty() ? p->plan.explain : p->plan.intent;
    if (! reachable || ! model.sendSettings (send, false, requestId, label))
    {
        addEntry (ConversationEntry::Kind::error, offlineText);
        changed();
        return false;
    }

    record.pluginEdits = plugins.edits;
    record.pluginPresets = plugins.presets;
    if (pluginWork && ! model.sendPluginChanges (plugins.changes, false, requestId, label))
    {
        // The chain half is already on the Fenlos: keep it on record so that it can be undone.
        log::write ("WARN ", "Applying " + p->id + ": the hosted-plug-in changes did not go out");
        record.pluginEdits.clear();
        record.pluginPresets.clear();
    }

    record.trackNames = names;
    for (const auto& [id, changes] : plugins.changes)
        if (const auto track = model.getTrack (id))
            record.trackNames[id] = track->displayName();

    record.label = p->plan.intent;
    record.origin = ChangeOrigin::Vorta;
    record.proposalId = p->id;
    record.requestId = requestId;

    if (p->auditioning)
        model.endAudition (p->plan.targets, p->auditionRequestId);

    p->changeId = history.add (record);
    p->appliedFromPreview = p->auditioning;
    p->auditioning = false;
    p->status = Proposal::Status::applied;

    vortaNotes.add ("The user applied proposal " + p->id + " (" + p->plan.intent + ") as change " + p->changeId + ".");
    changed();
    return true;
}

bool PlannerSession::cancelProposal (const juce::String& proposalId)
{
    auto* p = openProposal (*this, proposalId);
    if (p == nullptr)
        return false;

    if (p->auditioning)
        model.endAudition (p->plan.targets, p->auditionRequestId);
    p->auditioning = false;
    p->status = Proposal::Status::cancelled;
    vortaNotes.add ("The user cancelled proposal " + p->id + " (" + p->plan.intent + "); nothing was applied.");
    changed();
    return true;
}

} // namespace mxo
