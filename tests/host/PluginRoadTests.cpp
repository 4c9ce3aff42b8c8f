// A hosted plug-in on the assistant's road, in one process: a Vorta and a Fenlo process audio on
// the runner's audio thread and find each other over the real transports. The Fenlo's first slot
// takes Test Gain while the session plays, and the Vorta learns it from the Fenlo's reports. The
// planning service (a stand-in on 127.0.0.1) reads the plug-in's controls and proposes a cut of its
// gain; the change is applied and undone, each step read on the running instance and measured on
// the Fenlo's output.
#include "FenloProcessor.h"
#include "RoadSupport.h"
#include "SessionRunner.h"
#include "VortaProcessor.h"

#include "StandInHttpServer.h"
#include "TempAppSupport.h"
#include "TestPluginDescription.h"
#include "WavLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace mxo::host
{
namespace
{
    constexpr double sampleRate = 48000.0;

    using road::named;
    using road::sine;
    using road::toolUse;

    // The Gain parameter as the Vorta last heard of it, and the hand edits it holds.
    struct Reported
    {
        float value = 0.0f;
        juce::String text;
        bool userOwned = false;
    };
} // namespace

class PluginRoad : public road::RoadTest
{
};

TEST_F (PluginRoad, APlannedCutOfAHostedPluginsGainIsAppliedAndUndone)
{
    const auto description = test::describeTestPlugin (MXO_TEST_PLUGIN_GAIN);
    ASSERT_EQ (description.name, "Test Gain");

    VortaProcessor vorta;
    FenloProcessor vox;
    vox.updateTrackProperties (named ("Lead Vox"));
    auto* session = vorta.getSession();
    ASSERT_NE (session, nullptr);
    auto& registry = vorta.getRegistry();
    auto& slot = *vox.getSlotRack().slots[0];
    slot.presetRoots = {}; // this machine's presets play no part

    // The hosted plug-in's edits the Vorta takes for the user's, besides its own handling.
    juce::StringArray handEdits;
    registry.onUserEditedPlugin = [&handEdits, next = registry.onUserEditedPlugin] (
                                      const juce::String& fenloId, const juce::String& displayName,
                                      const juce::String& pluginName, const juce::StringArray& names) {
        handEdits.add (pluginName + ": " + names.joinIntoString (", "));
        if (next)
            next (fenloId, displayName, pluginName, names);
    };

    std::vector<TrackSetup> tracks { road::track ("Lead Vox", vox, sine (1000.0, -18.0), appSupport.folder().getChildFile ("vox.wav")),
                                     road::track ("Master", vorta, sine (440.0, -24.0)) };

    // The road, one step at a time, driven from the message thread between its event-loop turns.
    enum class Step
    {
        connecting,
        loading,
        playing,
        planning,
        applying,
        undoing,
        done
    };
    auto step = Step::connecting;
    juce::String voxId, pluginId, gainId, proposalId, changeId, failure;
    int gainIndex = -1;
    juce::int64 readyAt = 0, appliedAt = 0, undoneAt = 0;
    std::optional<float> runningAfterApply, runningAfterUndo;
    std::optional<Reported> reportedAfterApply, reportedAfterUndo;

    const auto now = [&vox] {
        const auto* head = vox.getPlayHead();
        const auto position = head != nullptr ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
        return position.hasValue() ? position->getTimeInSamples().orFallback (0) : (juce::int64) 0;
    };
    const auto after = [&] (juce::int64 since, double seconds) { return now() >= since + (juce::int64) (seconds * sampleRate); };
    const auto settled = [&] (juce::int64 since) { return after (since, 0.8); };
    const auto hosted = [&]() -> std::optional<HostedPluginState> {
        if (const auto track = registry.getTrack (voxId); track.has_value() && track->connected && track->plugins.size() == 1)
            return track->plugins[0];
        return std::nullopt;
    };
    const auto reportedGain = [&]() -> std::optional<Reported> {
        const auto plugin = hosted();
        if (! plugin.has_value() || gainIndex < 0 || (size_t) gainIndex >= plugin->parameters.size())
            return std::nullopt;
        const auto& parameter = plugin->parameters[(size_t) gainIndex];
        return Reported { parameter.value, parameter.text, plugin->userOwned.count (gainIndex) != 0 };
    };
    // The Fenlo's own report of the value, not the Vorta's copy of what it sent: the text.
    const auto reportedGainReads = [&] (double db) {
        const auto reported = reportedGain();
        return reported.has_value() && std::abs (reported->text.getDoubleValue() - db) < 0.01;
    };
    const auto runningGain = [&]() -> std::optional<float> {
        const auto* engine = slot.getCurrentEngine();
        auto* parameter = engine != nullptr && engine->instance != nullptr ? test::parameterNamed (*engine->instance, "Gain") : nullptr;
        return parameter != nullptr ? std::optional<float> (parameter->getValue()) : std::nullopt;
    };

    RunOptions options;
    options.sampleRate = sampleRate;
    options.seconds = 60.0;
    options.until = [&] {
        switch (step)
        {
            case Step::connecting:
            {
                voxId = vox.getHost().getFenloId();
                const auto track = registry.getTrack (voxId);
                if (! vorta.isActive() || ! track.has_value() || ! track->connected)
                    return false;
                slot.load (description); // as the user inserts it, while the session plays
                step = Step::loading;
                return false;
            }

            case Step::loading:
            {
                // Ready, and every parameter described to the Vorta.
                const auto plugin = hosted();
                if (! plugin.has_value() || plugin->status != "ready" || plugin->parameterCount == 0
                    || (int) plugin->parameters.size() != plugin->parameterCount)
                    return false;
                pluginId = plugin->id;
                for (const auto& parameter : plugin->parameters)
                    if (parameter.name == "Gain")
                    {
                        gainId = parameter.id;
                        gainIndex = parameter.index;
                    }
                if (gainId.isEmpty())
                    failure = "the Vorta heard of no Gain parameter";
                readyAt = now();
                step = Step::playing;
                return failure.isNotEmpty();
            }

            case Step::playing:
                if (! settled (readyAt))
                    return false;
                service.script ("POST", "/v1/planner/turn", { 200, toolUse ("tu1", "list_tracks", "{}") });
                service.script ("POST", "/v1/planner/turn",
                                { 200, toolUse ("tu2", "describe_plugin",
                                                R"({"track_id":")" + voxId + R"(","plugin_id":")" + pluginId
                                                    + R"(","search":"gain"})") });
                service.script ("POST", "/v1/planner/turn",
                                { 200, toolUse ("tu3", "propose_plan",
                                                R"({"intent":"Turn the vocal down","explain":"6 dB less on its gain plug-in.",)"
                                                R"("confidence":0.8,"targets":[")" + voxId + R"("],"moves":[{"track_id":")" + voxId
                                                    + R"(","why":"Too loud","source":"user:turn the vocal down",)"
                                                      R"("type":"plugin.set","settings":[],"plugin_id":")" + pluginId
                                                    + R"(","plugin_settings":[{"parameter_id":")" + gainId
                                                    + R"(","value":-6}]}]})") });
                if (! session->sendCommand ("Turn the Lead Vox down a little"))
                    failure = "the request did not start";
                step = Step::planning;
                return failure.isNotEmpty();

            case Step::planning:
                if (session->busy)
                    return false;
                if (session->proposals.size() != 1)
                {
                    failure = "the request ended without one proposal: " + session->entries.back().text + " "
                              + session->entries.back().detail;
                    return true;
                }
                proposalId = session->proposals[0].id;
                appliedAt = now();
                if (! session->applyProposal (proposalId))
                    failure = "the apply was refused: " + session->entries.back().text + " " + session->entries.back().detail;
                changeId = session->proposals[0].changeId;
                step = Step::applying;
                return failure.isNotEmpty();

            case Step::applying:
                // The Fenlo's report of the new value is waited for a while; without one the undo
                // goes ahead on the Vorta's copy, and the checks below name what was missing.
                if (! settled (appliedAt) || (! reportedGainReads (-6.0) && ! after (appliedAt, 10.0)))
                    return false;
                runningAfterApply = runningGain();
                reportedAfterApply = reportedGain();
                undoneAt = now();
                if (! session->undo (changeId))
                    failure = "the undo was refused: " + session->entries.back().text + " " + session->entries.back().detail;
                step = Step::undoing;
                return failure.isNotEmpty();

            case Step::undoing:
                if (! settled (undoneAt) || (! reportedGainReads (0.0) && ! after (undoneAt, 10.0)))
                    return false;
                runningAfterUndo = runningGain();
                reportedAfterUndo = reportedGain();
                step = Step::done;
                return true;

            case Step::done:
                return true;
        }
        return true;
    };

    std::vector<TrackResult> results;
    ASSERT_EQ (SessionRunner::run (tracks, options, results), juce::String());
    ASSERT_TRUE (failure.isEmpty()) << failure;
    ASSERT_EQ (step, Step::done) << "stopped at step " << (int) step << ", slot: " << slot.message;

    // The service read the track list with the plug-in on it, then the plug-in's Gain by its id.
    std::vector<test::StandInHttpServer::Recorded> turns;
    for (const auto& r : service.requests())
        if (r.path == "/v1/planner/turn")
            turns.push_back (r);
    ASSERT_EQ (turns.size(), 3u);
    const auto listed = juce::String (turns[1].body);
    EXPECT_TRUE (listed.contains (pluginId) && listed.contains ("Test Gain")) << listed;
    const auto described = juce::String (turns[2].body);
    EXPECT_TRUE (described.contains ("describe_plugin") && described.contains (gainId)) << described;

    // -6 dB on the running instance and in the Fenlo's output once applied, back after the undo.
    constexpr auto unity = 0.5f, cut = 0.375f; // 0 dB and -6 dB of -24 to +24 dB
    ASSERT_TRUE (runningAfterApply.has_value() && runningAfterUndo.has_value());
    EXPECT_NEAR (*runningAfterApply, cut, 1.0e-4f);
    EXPECT_NEAR (*runningAfterUndo, unity, 1.0e-4f);

    const auto voxOut = test::readWav (tracks[0].output);
    const auto window = [&] (juce::int64 from) {
        return test::windowRmsDb (voxOut, from + (juce::int64) (0.4 * sampleRate), from + (juce::int64) (0.8 * sampleRate));
    };
    const auto before = window (readyAt);
    EXPECT_NEAR (before, -21.01, 0.05) << "a -18 dBFS peak sine through the plug-in at 0 dB and a neutral chain";
    EXPECT_NEAR (window (appliedAt) - before, -6.0, 0.1);
    EXPECT_NEAR (window (undoneAt) - before, 0.0, 0.05);

    // The Fenlo reported each value back as the Vorta's, never as a hand edit.
    ASSERT_TRUE (reportedAfterApply.has_value() && reportedAfterUndo.has_value());
    EXPECT_NEAR (reportedAfterApply->value, cut, 1.0e-4f);
    EXPECT_NEAR (reportedAfterApply->text.getDoubleValue(), -6.0, 0.01) << reportedAfterApply->text;
    EXPECT_FALSE (reportedAfterApply->userOwned);
    EXPECT_NEAR (reportedAfterUndo->value, unity, 1.0e-4f);
    EXPECT_NEAR (reportedAfterUndo->text.getDoubleValue(), 0.0, 0.01) << reportedAfterUndo->text;
    EXPECT_FALSE (reportedAfterUndo->userOwned);
    EXPECT_TRUE (handEdits.isEmpty()) << handEdits.joinIntoString ("; ");
    EXPECT_TRUE (slot.userParams.empty());

    // One change on record, the Vorta's: the Gain from 0 dB to -6 dB, undone.
    ASSERT_EQ (session->proposals[0].status, Proposal::Status::undone);
    const auto& records = session->history.getRecords();
    ASSERT_EQ (records.size(), 1u);
    const auto& record = records.back();
    EXPECT_EQ (record.changeId, changeId);
    EXPECT_EQ (record.origin, ChangeOrigin::Vorta);
    EXPECT_TRUE (record.undone);
    ASSERT_EQ (record.pluginEdits.size(), 1u);
    const auto& edit = record.pluginEdits[0];
    EXPECT_EQ (edit.trackId, voxId);
    EXPECT_EQ (edit.pluginId, pluginId);
    EXPECT_EQ (edit.parameterId, gainId);
    EXPECT_EQ (edit.index, gainIndex);
    EXPECT_NEAR (edit.before, unity, 1.0e-4f);
    EXPECT_NEAR (edit.after, cut, 1.0e-4f);
}

} // namespace mxo::host
