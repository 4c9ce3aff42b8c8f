#include <mxo_core/planner/PlannerSession.h>

#include <mxo_core/planner/TrackTools.h>
#include <mxo_core/support/Json.h>
#include <mxo_dsp/AnalysisSnapshot.h>

#include <algorithm>
#include <cmath>

namespace mxo
{
namespace
{
    using ToolCall = std::tuple<juce::String, juce::String, juce::var>;

    const juce::String waitingText ("Waiting for your answer");

    // At most this many parameters go into one plug-in description; "truncated" tells the rest.
    constexpr int maxDescribedParameters = 150;
    constexpr size_t maxMaskingRegions = 5;
    constexpr size_t maxPracticeMatches = 8;

    // A masking region must lie where both tracks stand out of their average band level.
    constexpr double strongBandDb = -6.0;
    constexpr float sixthOfAnOctave = 1.122462f;

    juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        auto* object = new juce::DynamicObject();
        for (const auto& [key, value] : members)
            object->setProperty (key, value);
        return juce::var (object);
    }

    juce::String trackNameOr (const SessionModel& model, const juce::String& fenloId)
    {
        const auto track = model.getTrack (fenloId);
        return track.has_value() ? track->displayName() : juce::String ("the track");
    }

    juce::String stepText (const SessionModel& model, const juce::String& name, const juce::var& input)
    {
        if (name == "list_tracks")
            return "Reading the session";
        if (name == "analyze_track")
            return "Listening to " + trackNameOr (model, input["track_id"].toString());
        if (name == "analyze_masking")
            return "Comparing " + trackNameOr (model, input["track_a"].toString()) + " and "
                   + trackNameOr (model, input["track_b"].toString());
        if (name == "describe_plugin")
            return "Reading the plugin's controls";
        if (name == "lookup_practice")
            return "Looking up " + input["instrument"].toString().replace ("_", " ") + " practice";
        if (name == "propose_plan")
            return "Checking it's safe for your track";
        if (name == "ask_user")
            return waitingText;
        if (name == "revert")
            return "Undoing";
        return "Working";
    }

    bool isErrorContent (const juce::var& content)
    {
        const auto* object = content.getDynamicObject();
        return object != nullptr && object->hasProperty ("error");
    }

    bool isAcceptedPlan (const Conversation::ToolResult& result)
    {
        const auto* object = result.content.getDynamicObject();
        return ! result.isError && object != nullptr && object->getProperty ("status") == juce::var ("accepted")
               && object->hasProperty ("plan_id");
    }

    /** How much masking of track A matters, by the part it plays in the mix. */
    double maskingWeight (const juce::String& role)
    {
        const auto isOneOf = [&role] (std::initializer_list<const char*> roles) {
            return std::any_of (roles.begin(), roles.end(), [&role] (const char* r) { return role == r; });
        };
        if (isOneOf ({ "lead_vocal", "rap_vocal" }))
            return 1.0;
        if (isOneOf ({ "kick", "snare", "808", "synth_bass", "sub_bass" }) || role.startsWith ("bass"))
            return 0.9;
        if (isOneOf ({ "synth_pad", "strings", "fx" }))
            return 0.5;
        return 0.7;
    }

    juce::var tenths (double value)
    {
        return roundedTo (value, 1) + 0.0; // no "-0.0"
    }

    juce::var wholeHz (float hz)
    {
        return std::round ((double) hz) + 0.0;
    }

    const HostedPluginState* findPlugin (const TrackState& track, const juce::String& pluginId)
    {
        for (const auto& plugin : track.plugins)
            if (plugin.id == pluginId)
                return &plugin;
        return nullptr;
    }

    bool matchesSearch (const ParameterInfo& parameter, const juce::StringArray& tokens)
    {
        return std::all_of (tokens.begin(), tokens.end(), [&parameter] (const juce::String& token) {
            return token.isEmpty() || parameter.name.containsIgnoreCase (token) || parameter.role.containsIgnoreCase (token);
        });
    }

    juce::var describePlugin (const SessionModel& model, const juce::var& input)
    {
        const auto trackId = input["track_id"].toString();
        const auto track = model.getTrack (trackId);
        if (! track.has_value())
            return tools::error ("Unknown track_id '" + trackId + "'. Use an id from list_tracks.");

        const auto pluginId = input["plugin_id"].toString();
        const auto* plugin = findPlugin (*track, pluginId);
        if (plugin == nullptr)
            return tools::error (track->displayName() + " has no plugin '" + pluginId + "'. Use a plugin_id from hosted_plugins.");

        const auto tokens = juce::StringArray::fromTokens (input["search"].toString(), " ", "");
        juce::Array<juce::var> parameters;
        int matched = 0;
        for (const auto& parameter : plugin->parameters)
        {
            if (! matchesSearch (parameter, tokens))
                continue;
            ++matched;
            if (parameters.size() < maxDescribedParameters)
                parameters.add (tools::detail::parameterToVar (*plugin, parameter));
        }

        auto description = objectOf ({ { "plugin_id", plugin->id },
                                       { "name", plugin->name },
                                       { "maker", plugin->maker },
                                       { "parameters", parameters },
                                       { "matched", matched },
                                       { "truncated", matched > parameters.size() },
                                       { "still_arriving", (juce::int64) plugin->parameterCount > (juce::int64) plugin->parameters.size() },
                                       { "presets", toVarArray (plugin->presets) } });
        tools::detail::addMap (description, *plugin);
        return description;
    }

    juce::var lookupPractice (const KnowledgeLibrary& library, const juce::var& input)
    {
        json::Reader reader (input, "lookup_practice");
        const auto instrument = reader.requiredString ("instrument");
        const auto goal = reader.requiredString ("goal");
        const auto genre = reader.requiredString ("genre");
        if (! reader.errors.isEmpty())
            return tools::error (reader.errors.joinIntoString ("; "));

        const auto knownRole = std::any_of (library.roles.begin(), library.roles.end(),
                                            [&instrument] (const InstrumentRole& role) { return role.id == *instrument; });
        if (! knownRole)
            return tools::error ("Unknown instrument '" + *instrument + "'");
        if (! library.goals.contains (*goal))
            return tools::error ("Unknown goal '" + *goal + "'");
        if (*genre != "unspecified" && ! library.genres.contains (*genre))
            return tools::error ("Unknown genre '" + *genre + "'");

        juce::Array<juce::var> entries;
        for (const auto& match : library.lookup (*instrument, *goal, *genre, maxPracticeMatches))
            entries.add (KnowledgeLibrary::matchToVar (match));

        const juce::var note = entries.isEmpty()
                                   ? juce::var ("No library entry covers this instrument and goal yet. Use only moves the measured "
                                                "analysis clearly supports, and say so in your reply.")
                                   : juce::var();
        return objectOf ({ { "instrument", *instrument },
                           { "goal", *goal },
                           { "genre", *genre },
                           { "entries", entries },
                           { "note", note } });
    }

    /** Asks the user; the call's result stays without content until the answer fills it. */
    juce::var askUser (PlannerSession& session, const juce::String& toolUseId, const juce::var& input)
    {
        const auto* options = input["options"].getArray();
        const auto question = input["question"].toString().trim();
        if (session.awaitingQuestionId.isNotEmpty())
            return tools::error ("Ask one question at a time.");
        if (options == nullptr || options->size() < 2 || options->size() > 4 || question.isEmpty())
            return tools::error ("ask_user needs a question and 2 to 4 options.");

        PendingQuestion pending;
        pending.id = session.drawId ("q");
        pending.question = question;
        for (const auto& option : *options)
            pending.options.add (option.toString());
        for (const auto& group : session.scope.ambiguousGroups)
            pending.candidateTracks.addArray (group);
        if (pending.candidateTracks.isEmpty())
            for (const auto& track : session.model.getTracks())
                if (! session.scope.trackIds.contains (track.fenloId))
                    pending.candidateTracks.add (track.fenloId);

        session.addEntry (ConversationEntry::Kind::question, pending.question, pending.id);
        session.awaitingQuestionId = pending.id;
        session.awaitingToolUseId = toolUseId;
        session.questions.push_back (std::move (pending));
        return {};
    }

    juce::var revert (PlannerSession& session, const juce::var& input)
    {
        auto changeId = input["change_id"].toString();
        if (changeId == "last")
        {
            const auto& records = session.history.getRecords();
            const auto latest = std::find_if (records.rbegin(), records.rend(), [] (const ChangeRecord& r) {
                return ! r.undone && r.origin == ChangeOrigin::Vorta;
            });
            if (latest == records.rend())
                return tools::error ("There is no applied change to undo.");
            changeId = latest->changeId;
        }

        // A revert whose chain settings went out but whose plug-in changes were refused says so: the
        // planner must know which part of the change still stands.
        bool partial = false;
        juce::String label, shortfall;
        if (! session.performUndo (changeId, partial, label, shortfall))
        {
            const auto refused = "Change '" + changeId + "' cannot be undone (unknown, already undone, or its Fenlo is offline).";
            return tools::error (shortfall.isEmpty() ? refused : refused + " " + shortfall);
        }
        return objectOf ({ { "status", "undone" }, { "change_id", changeId }, { "label", label }, { "partial", partial } });
    }

    juce::var runTool (PlannerSession& session, const ToolCall& call)
    {
        const auto& [toolUseId, name, input] = call;
        if (name == "list_tracks")
            return tools::listTracks (session.model, session.resolver, session.scope);
        if (name == "analyze_track")
            return tools::analyzeTrack (session.model, input["track_id"].toString());
        if (name == "analyze_masking")
            return tools::analyzeMasking (session.model, session.resolver, input["track_a"].toString(), input["track_b"].toString());
        if (name == "describe_plugin")
            return describePlugin (session.model, input);
        if (name == "lookup_practice")
            return lookupPractice (session.library, input);
        if (name == "propose_plan")
            return session.proposePlan (input);
        if (name == "ask_user")
            return askUser (session, toolUseId, input);
        if (name == "revert")
            return revert (session, input);
        return tools::error ("Unknown tool '" + name + "'");
    }
} // namespace

juce::var tools::analyzeMasking (const SessionModel& model, const TrackResolver& resolver, const juce::String& trackA,
                                 const juce::String& trackB)
{
    struct Region
    {
        double centreHz = 0.0;
        double severity = 0.0;
        double levelADb = 0.0;
        double levelBDb = 0.0;
    };

    const auto tracks = model.getTracks();
    const auto byId = [&tracks] (const juce::String& id) {
        return std::find_if (tracks.begin(), tracks.end(), [&id] (const TrackState& t) { return t.fenloId == id; });
    };
    const auto a = byId (trackA);
    const auto b = byId (trackB);
    if (a == tracks.end() || b == tracks.end())
        return error ("Both track ids must come from list_tracks.");
    if (! a->analysis.hasAudio || ! b->analysis.hasAudio)
        return error ("Masking needs audio on both tracks; play the section first.");

    const auto weight = maskingWeight (resolver.effectiveRole ({ a->fenloId, a->trackName, a->label, a->role, a->kind }));
    const auto& centres = a->analysis.thirdOctaveCentresHz;
    const auto& levelsA = a->analysis.thirdOctaveLevelsDb;
    const auto& levelsB = b->analysis.thirdOctaveLevelsDb;
    const auto bands = std::min ({ centres.size(), levelsA.size(), levelsB.size() });

    std::vector<Region> regions;
    for (size_t i = 0; i < bands; ++i)
    {
        const double f = centres[i], la = levelsA[i], lb = levelsB[i];
        if (! (f >= 40.0 && f <= 16000.0) || ! (la > strongBandDb) || ! (lb > strongBandDb))
            continue;
        regions.push_back ({ f, (std::min (la, lb) - strongBandDb) * weight, la, lb });
    }
    std::stable_sort (regions.begin(), regions.end(), [] (const Region& x, const Region& y) { return x.severity > y.severity; });
    if (regions.size() > maxMaskingRegions)
        regions.resize (maxMaskingRegions);

    juce::Array<juce::var> list;
    for (const auto& r : regions)
    {
        const auto centre = (float) r.centreHz;
        list.add (objectOf ({ { "freq_hz", wholeHz (centre) },
                              { "low_hz", wholeHz (centre / sixthOfAnOctave) },
                              { "high_hz", wholeHz (centre * sixthOfAnOctave) },
                              { "severity", tenths (r.severity) },
                              { "level_a_db", tenths (r.levelADb) },
                              { "level_b_db", tenths (r.levelBDb) } }));
    }

    return objectOf ({ { "track_a", a->displayName() },
                       { "track_b", b->displayName() },
                       { "regions", list },
                       { "note", "Regions where both tracks are strong, ranked by severity weighted by track_a's role. Cut track_b "
                                 "there to make room for track_a." } });
}

void PlannerSession::runTools (const std::vector<ToolCall>& calls)
{
    toolResults.clear();
    awaitingQuestionId = {};
    awaitingToolUseId = {};

    for (const auto& call : calls)
    {
        setStep (stepText (model, std::get<1> (call), std::get<2> (call)));
        Conversation::ToolResult result { std::get<0> (call), {}, false };
        result.content = runTool (*this, call);
        result.isError = isErrorContent (result.content);
        toolResults.push_back (std::move (result));
    }

    // A question waits for the user: the answer fills its result and carries the request on.
    if (awaitingQuestionId.isNotEmpty())
    {
        step = waitingText;
        changed();
        return;
    }

    // An accepted plan ends the request; the batch's results go with the next one.
    if (std::any_of (toolResults.begin(), toolResults.end(), isAcceptedPlan))
    {
        owedResults = std::move (toolResults);
        toolResults.clear();
        finish();
        return;
    }

    continueAfterTools();
}

} // namespace mxo
