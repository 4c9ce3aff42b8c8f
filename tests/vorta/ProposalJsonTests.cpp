// The page's card of one proposal, built over a real registry with two connected Fenlo hosts.
#include "ProposalJson.h"

#include <mxo_core/support/Identity.h>
#include <mxo_core/vorta_link/FenloHost.h>
#include <mxo_dsp/FrequencyAxis.h>

#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace mxo;

namespace
{
// Where the bell of the plans sits: a display frequency, so that the curve shows its gain exactly.
constexpr size_t bellIndex = 64;

// The cards print this value as 649.8916625976562, so a change of the display axis or of bellIndex
// also changes the expected texts below.
double bellHz()
{
    return (double) frequencyAxis::displayFrequencies()[bellIndex];
}

// 33 texts from 0 % to 100 %: position and value / 100 agree at every sample.
juce::StringArray percentRow()
{
    // Entry i stands for position i / 32. For example, i = 8 gives 25 %, at position 0.25.
    juce::StringArray row;
    for (int i = 0; i <= 32; ++i)
        row.add (juce::String (i * 3.125) + " %");
    return row;
}

// Fills in what the parameters of squash() share. Steps, choices and the probe texts keep their
// defaults unless the caller sets them. The value is a position from 0 to 1: a mix of 0.2 shows as
// 20 %.
ParameterInfo parameter (int index, const juce::String& id, const juce::String& name, float value)
{
    ParameterInfo p;
    p.index = index;
    p.id = id;
    p.name = name;
    p.value = value;
    return p;
}

// A compressor with a continuous mix, a three-way mode and a drive the plans never name.
HostedPluginState squash (float mix = 0.2f)
{
    HostedPluginState plugin;
    // The moves of the plan and the recorded edits find the plug-in by this id; "pl9" and "pl2"
    // elsewhere are chosen to miss it.
    plugin.id = "pl1";
    plugin.name = "Squash";
    plugin.format = "VST3";
    plugin.status = "ready";
    auto mixParameter = parameter (3, "mix", "Mix", mix);
    mixParameter.steps = 2147483647;
    mixParameter.probe = percentRow();
    auto modeParameter = parameter (4, "mode", "Mode", 0.0f);
    // Must agree with the number of choices below. The value 0 stands on the first of them, which
    // is why the cards show the mode going from "Off".
    modeParameter.steps = 3;
    modeParameter.choices = { "Off", "Low", "High" };
    // Present on the track but in no move, so it would show up in a card that listed more than the
    // parameters the move names.
    auto driveParameter = parameter (5, "drive", "Drive", 0.1f);
    driveParameter.probe = percentRow();
    plugin.parameters = { mixParameter, modeParameter, driveParameter };
    plugin.parameterCount = 3;
    return plugin;
}

// Builds the part that moves of all types have in common. The caller adds the character, module,
// plug-in or preset afterwards. "enabled" is left at its default, which the cards show as true.
Move move (MoveType type, const juce::String& trackId, std::map<juce::String, double> settings, const juce::String& why)
{
    Move m;
    m.type = type;
    m.trackId = trackId;
    m.settings = std::move (settings);
    m.why = why;
    m.source = "library";
    return m;
}

// The two texts are free strings and are written "20 %" where the hosted mix reads "20.0 %". That
// difference shows whether a card took its texts from the change record or from the plug-in as it
// stands now.
PluginEdit edit (const juce::String& trackId, const juce::String& pluginId, const juce::String& parameterId,
                 const juce::String& name, const juce::String& from, const juce::String& to)
{
    PluginEdit e;
    e.trackId = trackId;
    e.pluginId = pluginId;
    e.pluginName = "Squash";
    e.parameterId = parameterId;
    e.name = name;
    e.beforeText = from;
    e.afterText = to;
    return e;
}

/** The JSON text with each proposed curve shortened to its length; the curves are checked apart. */
juce::String textOf (const juce::var& card)
{
    // A juce::var shares its object with its copies, so without a clone the shortening below would
    // also alter the caller's card.
    auto copy = card.clone();
    // Null when the card has no such object, and then nothing is shortened. The loop sets
    // properties under names that already exist, so their number and order stay the same while it
    // runs.
    if (auto* curves = copy["proposedCurves"].getDynamicObject())
        for (int i = 0; i < curves->getProperties().size(); ++i)
            curves->setProperty (curves->getProperties().getName (i),
                                 juce::String (curves->getProperties().getValueAt (i).size()) + " values");
    // "true" asks for the JSON on one line, which is how the expected cards are written.
    return juce::JSON::toString (copy, true);
}
} // namespace

// Each test starts with both hosts connected and their tracks named. It takes the plan from
// proposal(), alters it or the registry, and compares the card that vortaUi::proposalJson builds
// from the proposal, the session and the registry.
class ProposalJson : public test::AppSupportTest
{
public: // the cases of a table reach in
    void SetUp() override
    {
        // start() reports failure as text, so an empty string means the registry is running. It
        // comes before the hosts, which need something to connect to.
        ASSERT_TRUE (registry.start (newIdentity()).isEmpty());
        kick.start();
        bass.start();
        // The connection is made while the message loop runs, so the test must pump it. Waiting
        // for the host alone is not enough: the registry must also list its track, since the
        // pointers from findTrack() are used below without a null check.
        ASSERT_TRUE (test::runMessageLoopUntil ([&] {
            for (auto* host : { &kick, &bass })
                if (! host->isConnected() || ! registry.getTrack (host->getFenloId()).has_value())
                    return false;
            return true;
        }));

        auto* kickTrack = registry.findTrack (kickId());
        kickTrack->trackName = "Kick";
        // The label goes before the track name: the cards say "Kick In", and fall back to "Kick"
        // once the label is empty.
        kickTrack->label = "Kick In";
        kickTrack->plugins = { squash() };

        auto* bassTrack = registry.findTrack (bassId());
        // With neither a name nor a label, the card must call the track "Untitled track".
        bassTrack->trackName = {};
        bassTrack->label = {};
    }

    juce::String kickId() const { return kick.getFenloId(); }
    juce::String bassId() const { return bass.getFenloId(); }

    /** A plan over both tracks and two that are gone, with a move of every shape the card shows. */
    Proposal proposal()
    {
        Proposal p;
        p.id = "p7";
        p.plan.intent = "Punchier kick";
        p.plan.explain = "More body, less boom.";
        p.plan.confidence = 0.75;
        // Two tracks the registry knows and two it does not, to cover each way a target gets its
        // name.
        p.plan.targets = { kickId(), bassId(), "gone-pad", "gone-fx" };
        // Names kept with the proposal. "gone-pad" is shown by its kept name, "gone-fx" has none
        // and becomes "Removed track", and the connected kick shows its present label "Kick In"
        // rather than "Kick then".
        p.targetNames = { { "gone-pad", "Old Pad" }, { kickId(), "Kick then" } };

        // The order of the moves matters: the tests reach them by index, with the bell at 0, the
        // saturation at 1, the module at 2 and the plug-in settings at 3.
        p.plan.moves.push_back (move (MoveType::EqBell, kickId(), { { "gain_db", 6.0 }, { "freq_hz", bellHz() }, { "q", 2.0 } }, "Body"));

        auto saturation = move (MoveType::ColorSaturation, bassId(), { { "drive_db", 4.0 }, { "mix_pct", 50.0 } }, "Grit");
        saturation.character = SaturationCharacter::Tube;
        // Switched off, so the move is listed in the card but gives the bass track no curve. It is
        // the one move on that track.
        saturation.enabled = false;
        p.plan.moves.push_back (saturation);

        auto off = move (MoveType::ModuleOff, kickId(), {}, "No reverb");
        off.module = ModuleKind::Reverb;
        p.plan.moves.push_back (off);

        auto set = move (MoveType::PluginSet, kickId(), {}, "Parallel");
        set.pluginId = "pl1";
        // The two ways to give a target: a number for the mix, which the card shows as "80.0 %",
        // and a text for the mode, which has no number.
        set.pluginSettings = { { "mix", 80.0, {} }, { "mode", std::nullopt, "High" } };
        p.plan.moves.push_back (set);

        auto preset = move (MoveType::PluginPreset, kickId(), {}, "Start here");
        preset.pluginId = "pl1";
        // A preset is shown by its name, and the card's list of changes stays empty for this move.
        preset.preset = "Glue";
        p.plan.moves.push_back (preset);

        auto elsewhere = move (MoveType::PluginSet, kickId(), {}, "Not there");
        // No plug-in on the kick has this id. The move must still appear, under the name "Your
        // plugin" and without changes, since there are no present values to start from.
        elsewhere.pluginId = "pl9";
        elsewhere.pluginSettings = { { "mix", 50.0, {} } };
        p.plan.moves.push_back (elsewhere);
        return p;
    }

    /** The card's text with the two hosts' ids written as KICK and BASS. */
    juce::String cardText (const Proposal& p)
    {
        // The ids come from the running hosts, so the fixed texts cannot contain them. The
        // replacement also reaches the keys of the curves, which are track ids: "KICK": "128
        // values".
        return textOf (vortaUi::proposalJson (p, session, registry)).replace (kickId(), "KICK").replace (bassId(), "BASS");
    }

    FenloRegistry registry { "TestHost" };
    KnowledgeLibrary library;
    ProxyClient client;
    ChangeHistory history;
    // Takes the four members above it and so must be declared after them.
    PlannerSession session { registry, library, client, history, "project" };
    // Declared last, so the two hosts are destroyed first, while the registry they are connected
    // to still exists.
    FenloHost kick { protocol::PluginKind::audio };
    FenloHost bass { protocol::PluginKind::audio };
};

TEST_F (ProposalJson, CardsOfAProposedAnAppliedAndACancelledProposal)
{
    // What the applied change recorded: only the edits of this move's plug-in and parameters count.
    ChangeRecord applied;
    // Set by hand so that the applied case and its expected card can name the record by a fixed
    // id.
    applied.changeId = "chg_00000000abcd";
    applied.timeMs = 1;
    // Of these five edits the card keeps the first and the last. The others miss by parameter, by
    // plug-in or by track. The mode stands before the mix on purpose, the reverse of the plan's
    // order, so the card shows whose order it follows.
    applied.pluginEdits = { edit (kickId(), "pl1", "mode", "Mode", "Off", "High"),
                            edit (kickId(), "pl1", "drive", "Drive", "10 %", "30 %"),
                            edit (kickId(), "pl2", "mix", "Mix", "0 %", "5 %"),
                            edit (bassId(), "pl1", "mix", "Mix", "0 %", "5 %"),
                            edit (kickId(), "pl1", "mix", "Mix", "20 %", "80 %") };
    // The record is in the history for all three cases, but the applied proposal alone carries its
    // id. The other two must take their texts from the plug-in on the track.
    history.add (applied);

    // The two hosts' ids are written KICK and BASS.
    const auto* proposedCard =
        R"({"id": "p7", "status": "proposed", "intent": "Punchier kick", "explain": "More body, less boom.", )"
        R"("confidence": 0.75, "targets": [{"trackId": "KICK", "name": "Kick In"}, {"trackId": "BASS", )"
        R"("name": "Untitled track"}, {"trackId": "gone-pad", "name": "Old Pad"}, {"trackId": "gone-fx", )"
        R"("name": "Removed track"}], "moves": [{"index": 0, "trackId": "KICK", "type": "eq.bell", )"
        R"("settings": {"freq_hz": 649.8916625976562, "gain_db": 6.0, "q": 2.0}, "character": null, )"
        R"("module": null, "plugin": null, "why": "Body", "source": "library", "enabled": true}, {"index": 1, )"
        R"("trackId": "BASS", "type": "color.saturation", "settings": {"drive_db": 4.0, "mix_pct": 50.0}, )"
        R"("character": "tube", "module": null, "plugin": null, "why": "Grit", "source": "library", )"
        R"("enabled": false}, {"index": 2, "trackId": "KICK", "type": "module.off", "settings": {}, )"
        R"("character": null, "module": "reverb", "plugin": null, "why": "No reverb", "source": "library", )"
        R"("enabled": true}, {"index": 3, "trackId": "KICK", "type": "plugin.set", "settings": {}, )"
        R"("character": null, "module": null, "plugin": {"id": "pl1", "name": "Squash", )"
        R"("changes": [{"name": "Mix", "from": "20.0 %", "to": "80.0 %"}, {"name": "Mode", "from": "Off", )"
        R"("to": "High"}], "preset": null}, "why": "Parallel", "source": "library", "enabled": true}, )"
        R"({"index": 4, "trackId": "KICK", "type": "plugin.preset", "settings": {}, "character": null, )"
        R"("module": null, "plugin": {"id": "pl1", "name": "Squash", "changes": [], "preset": "Glue"}, )"
        R"("why": "Start here", "source": "library", "enabled": true}, {"index": 5, "trackId": "KICK", )"
        R"("type": "plugin.set", "settings": {}, "character": null, "module": null, "plugin": {"id": "pl9", )"
        R"("name": "Your plugin", "changes": [], "preset": null}, "why": "Not there", "source": "library", )"
        R"("enabled": true}], "amountPercent": 100, "auditioning": true, "appliedFromPreview": false, )"
        R"("proposedCurves": {"KICK": "128 values"}, "changeId": null, )"
        R"("previewWarning": "Kick In is peaking at -0.5 dBFS with this preview. Bring down the amount, )"
        R"(or check the plugin's output.", "credits": 3})";
    // Differs from the proposed card in the plug-in changes: they follow the record, with Mode
    // first and the mix going from "20 %" to "80 %", though the hosted mix stands at 0.5 by then.
    // There are no curves, and the warning and credits are null.
    const auto* appliedCard =
        R"({"id": "p7", "status": "applied", "intent": "Punchier kick", "explain": "More body, less boom.", )"
        R"("confidence": 0.75, "targets": [{"trackId": "KICK", "name": "Kick In"}, {"trackId": "BASS", )"
        R"("name": "Untitled track"}, {"trackId": "gone-pad", "name": "Old Pad"}, {"trackId": "gone-fx", )"
        R"("name": "Removed track"}], "moves": [{"index": 0, "trackId": "KICK", "type": "eq.bell", )"
        R"("settings": {"freq_hz": 649.8916625976562, "gain_db": 6.0, "q": 2.0}, "character": null, )"
        R"("module": null, "plugin": null, "why": "Body", "source": "library", "enabled": true}, {"index": 1, )"
        R"("trackId": "BASS", "type": "color.saturation", "settings": {"drive_db": 4.0, "mix_pct": 50.0}, )"
        R"("character": "tube", "module": null, "plugin": null, "why": "Grit", "source": "library", )"
        R"("enabled": false}, {"index": 2, "trackId": "KICK", "type": "module.off", "settings": {}, )"
        R"("character": null, "module": "reverb", "plugin": null, "why": "No reverb", "source": "library", )"
        R"("enabled": true}, {"index": 3, "trackId": "KICK", "type": "plugin.set", "settings": {}, )"
        R"("character": null, "module": null, "plugin": {"id": "pl1", "name": "Squash", )"
        R"("changes": [{"name": "Mode", "from": "Off", "to": "High"}, {"name": "Mix", "from": "20 %", )"
        R"("to": "80 %"}], "preset": null}, "why": "Parallel", "source": "library", "enabled": true}, )"
        R"({"index": 4, "trackId": "KICK", "type": "plugin.preset", "settings": {}, "character": null, )"
        R"("module": null, "plugin": {"id": "pl1", "name": "Squash", "changes": [], "preset": "Glue"}, )"
        R"("why": "Start here", "source": "library", "enabled": true}, {"index": 5, "trackId": "KICK", )"
        R"("type": "plugin.set", "settings": {}, "character": null, "module": null, "plugin": {"id": "pl9", )"
        R"("name": "Your plugin", "changes": [], "preset": null}, "why": "Not there", "source": "library", )"
        R"("enabled": true}], "amountPercent": 100, "auditioning": false, "appliedFromPreview": true, )"
        R"("proposedCurves": {}, "changeId": "chg_00000000abcd", "previewWarning": null, "credits": null})";
    // Without a change record the texts again come from the plug-in, "20.0 %" to "80.0 %", with
    // the mix before the mode. The curves are gone, as a cancelled plan has nothing left to
    // preview.
    const auto* cancelledCard =
        R"({"id": "p7", "status": "cancelled", "intent": "Punchier kick", "explain": "More body, less boom.", )"
        R"("confidence": 0.75, "targets": [{"trackId": "KICK", "name": "Kick In"}, {"trackId": "BASS", )"
        R"("name": "Untitled track"}, {"trackId": "gone-pad", "name": "Old Pad"}, {"trackId": "gone-fx", )"
        R"("name": "Removed track"}], "moves": [{"index": 0, "trackId": "KICK", "type": "eq.bell", )"
        R"("settings": {"freq_hz": 649.8916625976562, "gain_db": 6.0, "q": 2.0}, "character": null, )"
        R"("module": null, "plugin": null, "why": "Body", "source": "library", "enabled": true}, {"index": 1, )"
        R"("trackId": "BASS", "type": "color.saturation", "settings": {"drive_db": 4.0, "mix_pct": 50.0}, )"
        R"("character": "tube", "module": null, "plugin": null, "why": "Grit", "source": "library", )"
        R"("enabled": false}, {"index": 2, "trackId": "KICK", "type": "module.off", "settings": {}, )"
        R"("character": null, "module": "reverb", "plugin": null, "why": "No reverb", "source": "library", )"
        R"("enabled": true}, {"index": 3, "trackId": "KICK", "type": "plugin.set", "settings": {}, )"
        R"("character": null, "module": null, "plugin": {"id": "pl1", "name": "Squash", )"
        R"("changes": [{"name": "Mix", "from": "20.0 %", "to": "80.0 %"}, {"name": "Mode", "from": "Off", )"
        R"("to": "High"}], "preset": null}, "why": "Parallel", "source": "library", "enabled": true}, )"
        R"({"index": 4, "trackId": "KICK", "type": "plugin.preset", "settings": {}, "character": null, )"
        R"("module": null, "plugin": {"id": "pl1", "name": "Squash", "changes": [], "preset": "Glue"}, )"
        R"("why": "Start here", "source": "library", "enabled": true}, {"index": 5, "trackId": "KICK", )"
        R"("type": "plugin.set", "settings": {}, "character": null, "module": null, "plugin": {"id": "pl9", )"
        R"("name": "Your plugin", "changes": [], "preset": null}, "why": "Not there", "source": "library", )"
        R"("enabled": true}], "amountPercent": 100, "auditioning": false, "appliedFromPreview": false, )"
        R"("proposedCurves": {}, "changeId": null, "previewWarning": null, "credits": null})";

    const struct
    {
        const char* name;
        Proposal::Status status;
        // Left empty, it must appear in the card as null and not as an empty string.
        juce::String changeId;
        float mixNow; // where the hosted mix sits when the card is built
        const char* expected;
    } cases[] = {
        { "proposed", Proposal::Status::proposed, {}, 0.2f, proposedCard },
        { "applied", Proposal::Status::applied, "chg_00000000abcd", 0.5f, appliedCard },
        { "cancelled", Proposal::Status::cancelled, {}, 0.2f, cancelledCard },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Puts a new plug-in on the track for each case, so the mix is where the table says and
        // nothing carries over.
        registry.findTrack (kickId())->plugins = { squash (c.mixNow) };
        auto p = proposal();
        p.status = c.status;
        p.changeId = c.changeId;
        if (c.status == Proposal::Status::proposed)
        {
            // These three are set for the proposed case alone. In the other cards the credits and
            // the warning are null and "auditioning" is false.
            p.credits = 3;
            p.auditioning = true;
            p.previewWarning = "Kick In is peaking at -0.5 dBFS with this preview. Bring down the amount, or check the plugin's output.";
        }
        if (c.status == Proposal::Status::applied)
            p.appliedFromPreview = true;
        // The whole text is compared, so the order of the properties, the spacing and the form of
        // the numbers count as well. An added or renamed property means changing all three cards.
        EXPECT_EQ (cardText (p), juce::String (c.expected));
    }
}

TEST_F (ProposalJson, TheAmountAndTheStateOfTracksAndRecordsShowInTheCard)
{
    const auto bellAt = [] (const juce::var& card, const juce::String& trackId) {
        // Reads the one point of a track's curve where the bell has its centre. There the curve
        // equals the gain of the bell; at a neighbouring point it would be lower.
        return (double) card["proposedCurves"][juce::Identifier (trackId)][(int) bellIndex];
    };

    const struct
    {
        const char* name;
        // Runs before the card is built and may alter the proposal, the registry or the history
        // through the fixture.
        std::function<void (Proposal&, ProposalJson&)> change;
        std::function<void (const juce::var& card, ProposalJson&)> check;
    } cases[] = {
        { "at 100 % the bell gives its gain",
          [] (Proposal&, ProposalJson&) {},
          [&] (const juce::var& card, ProposalJson& t) {
              // The curve is a computed response and gets a small tolerance. The setting on the
              // next line is passed through unscaled at 100 % and must match exactly.
              EXPECT_NEAR (bellAt (card, t.kickId()), 6.0, 1e-3);
              EXPECT_EQ ((double) card["moves"][0]["settings"]["gain_db"], 6.0);
              EXPECT_EQ (card["moves"][3]["plugin"]["changes"][0]["to"].toString(), "80.0 %");
          } },
        { "at 150 % settings, plug-in texts and curves move further",
          [] (Proposal& p, ProposalJson&) { p.amountPercent = 150; },
          [&] (const juce::var& card, ProposalJson& t) {
              EXPECT_EQ ((int) card["amountPercent"], 150);
              // 6 dB at 150 % is 6 x 1.5 = 9 dB, in the curve here and in the setting below.
              EXPECT_NEAR (bellAt (card, t.kickId()), 9.0, 1e-3);
              EXPECT_EQ ((double) card["moves"][0]["settings"]["gain_db"], 9.0);
              // The mix would pass the top of its range, whether it is scaled from its present 20
              // (20 + 60 x 1.5 = 110) or from zero (80 x 1.5 = 120), so the text stops at 100 %.
              EXPECT_EQ (card["moves"][3]["plugin"]["changes"][0]["to"].toString(), "100 %");
              // A target given as a text is a choice and cannot be scaled, so the amount leaves it
              // alone.
              EXPECT_EQ (card["moves"][3]["plugin"]["changes"][1]["to"].toString(), "High");
          } },
        { "enabling the bass move adds its curve",
          [] (Proposal& p, ProposalJson&) { p.plan.moves[1].enabled = true; },
          [&] (const juce::var& card, ProposalJson& t) {
              // One curve for each connected track: the kick has its own already, and the
              // saturation was the bass track's one move.
              EXPECT_EQ (card["proposedCurves"].getDynamicObject()->getProperties().size(), 2);
              EXPECT_EQ (card["proposedCurves"][juce::Identifier (t.bassId())].size(), 128);
          } },
        { "a disabled chain move makes no curve",
          [] (Proposal& p, ProposalJson&) { p.plan.moves[0].enabled = false; p.plan.moves[2].enabled = false; },
          [&] (const juce::var& card, ProposalJson&) {
              // Both chain moves of the kick have to be off for this, the bell and the reverb
              // switch. The plug-in moves are still enabled, which shows that they make no curve
              // themselves.
              EXPECT_EQ (juce::JSON::toString (card["proposedCurves"], true), "{}");
              // The move stays in the list, marked as off, and does not drop out of the card.
              EXPECT_FALSE ((bool) card["moves"][0]["enabled"]);
          } },
        { "a plug-in taken out of its slot before applying",
          [] (Proposal&, ProposalJson& t) { t.registry.findTrack (t.kickId())->plugins.clear(); },
          [&] (const juce::var& card, ProposalJson&) {
              // The name and the present values came from the plug-in on the track, so without it
              // the card falls back to the general name and an empty list.
              EXPECT_EQ (juce::JSON::toString (card["moves"][3]["plugin"], true),
                         "{\"id\": \"pl1\", \"name\": \"Your plugin\", \"changes\": [], \"preset\": null}");
          } },
        { "a plug-in taken out of its slot after applying",
          [] (Proposal& p, ProposalJson& t) {
              ChangeRecord record;
              // The edit matches the move in track, plug-in and parameter and even carries the
              // name "Squash". The card must still show neither, because the plug-in is no longer
              // on the track.
              record.pluginEdits = { edit (t.kickId(), "pl1", "mix", "Mix", "20 %", "80 %") };
              p.status = Proposal::Status::applied;
              // add() returns the id under which the record can be found. The record stays in the
              // history for the cases that follow, which do not refer to it.
              p.changeId = t.history.add (record);
              t.registry.findTrack (t.kickId())->plugins.clear();
          },
          [&] (const juce::var& card, ProposalJson&) {
              EXPECT_EQ (juce::JSON::toString (card["moves"][3]["plugin"], true),
                         "{\"id\": \"pl1\", \"name\": \"Your plugin\", \"changes\": [], \"preset\": null}");
          } },
        { "an applied proposal whose record has gone shows what the move would do now",
          [] (Proposal& p, ProposalJson& t) {
              p.status = Proposal::Status::applied;
              // No record has this id, so the card cannot read what was changed and has to look at
              // the plug-in instead.
              p.changeId = "chg_000000000404";
              t.registry.findTrack (t.kickId())->plugins = { squash (0.5f) };
          },
          [&] (const juce::var& card, ProposalJson&) {
              EXPECT_EQ (card["changeId"].toString(), "chg_000000000404");
              // The hosted mix stands at 0.5, hence "50.0 %" as the starting point, where a record
              // would have given its own text.
              EXPECT_EQ (card["moves"][3]["plugin"]["changes"][0]["from"].toString(), "50.0 %");
              // The status decides here: an applied proposal shows no curves even when its record
              // cannot be found.
              EXPECT_EQ (juce::JSON::toString (card["proposedCurves"], true), "{}");
          } },
        { "a renamed track shows its name now; a track of no name is untitled",
          [] (Proposal&, ProposalJson& t) { t.registry.findTrack (t.kickId())->label = {}; },
          [&] (const juce::var& card, ProposalJson&) {
              // With the label gone the track name is next in line. The name kept in the proposal,
              // "Kick then", is not used while the track is there.
              EXPECT_EQ (card["targets"][0]["name"].toString(), "Kick");
              EXPECT_EQ (card["targets"][1]["name"].toString(), "Untitled track");
          } },
        { "superseded and undone proposals show no curves",
          [] (Proposal& p, ProposalJson&) { p.status = Proposal::Status::superseded; },
          [&] (const juce::var& card, ProposalJson&) {
              EXPECT_EQ (card["status"].toString(), "superseded");
              // The bell is still enabled and its track connected, so the status alone takes the
              // curve away.
              EXPECT_EQ (juce::JSON::toString (card["proposedCurves"], true), "{}");
          } },
        { "undone",
          [] (Proposal& p, ProposalJson&) { p.status = Proposal::Status::undone; },
          [&] (const juce::var& card, ProposalJson&) {
              EXPECT_EQ (card["status"].toString(), "undone");
              EXPECT_EQ (juce::JSON::toString (card["proposedCurves"], true), "{}");
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Undoes what an earlier case did to the shared registry, such as clearing the plug-ins or
        // the label. The history is not reset, so its records add up over the cases.
        registry.findTrack (kickId())->plugins = { squash() };
        registry.findTrack (kickId())->label = "Kick In";
        auto p = proposal();
        c.change (p, *this);
        // Taken after the change, since a case may itself add a record. "auto" makes a copy here,
        // so the later comparison is not one of the list with itself.
        const auto before = history.getRecords();
        const auto card = vortaUi::proposalJson (p, session, registry);
        c.check (card, *this);
        EXPECT_EQ (history.getRecords(), before) << "building a card changes no record";
    }
}
