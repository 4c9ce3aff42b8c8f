// The assistant's main road in one process: a Vorta and two Fenlos process audio on the runner's
// audio thread and find each other over the real transports; the planning service (a stand-in on
// 127.0.0.1) lists the tracks, reads one and proposes a bell cut on it. The proposal is heard as a
// preview, applied and undone, each step measured on the Fenlo's output.
#include "FenloProcessor.h"
#include "RoadSupport.h"
#include "SessionRunner.h"
#include "VortaProcessor.h"

#include "StandInHttpServer.h"
#include "TempAppSupport.h"
#include "WavLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace mxo::host
{
namespace
{
    // Used both for the run and for turning seconds into sample positions, so the positions noted
    // during the run fit the windows measured in the written files.
    constexpr double sampleRate = 48000.0;

    using road::named;
    using road::sine;
    using road::toolUse;
} // namespace

// The test scripts the service's replies and lets the run's until callback walk through the steps,
// noting the play position at which preview, apply and undo begin. Once the run has ended, those
// positions select the stretches of the recorded output to measure, and the captured chains are
// compared with the history.
class MainRoad : public road::RoadTest
{
};

TEST_F (MainRoad, APlannedBellCutIsHeardAsAPreviewAppliedAndUndone)
{
    VortaProcessor vorta;
    FenloProcessor vox, bass;
    vox.updateTrackProperties (named ("Lead Vox"));
    bass.updateTrackProperties (named ("Bass DI"));
    // The session drives every step after the connection, so the test stops here if there is none.
    auto* session = vorta.getSession();
    ASSERT_NE (session, nullptr);
    auto& registry = vorta.getRegistry();

    // What the Fenlos acknowledge as applied by the Vorta, besides the Vorta's own handling.
    juce::StringArray applied;
    // The handler already installed is copied into next before the assignment replaces it, and is
    // called after the note is taken. Without that call the Vorta would no longer hear of its own
    // acknowledgements.
    registry.onApplied = [&applied, next = registry.onApplied] (const juce::String& fenloId, const juce::String& requestId,
                                                                const ChainSettings& settings) {
        applied.add (fenloId + " " + requestId);
        if (next)
            next (fenloId, requestId, settings);
    };

    // The order matters later: output 0 is read as the vocal and output 1 as the bass. The vocal's
    // sine sits at 1000 Hz, the centre of the proposed bell, so it gets the full cut.
    std::vector<TrackSetup> tracks { road::track ("Lead Vox", vox, sine (1000.0, -18.0), appSupport.folder().getChildFile ("vox.wav")),
                                     road::track ("Bass DI", bass, sine (100.0, -18.0), appSupport.folder().getChildFile ("bass.wav")),
                                     road::track ("Master", vorta, sine (440.0, -24.0)) };

    // The road, one step at a time, driven from the message thread between its event-loop turns.
    enum class Step
    {
        connecting,
        planning,
        previewing,
        applying,
        undoing,
        done
    };
    auto step = Step::connecting;
    juce::String voxId, bassId, proposalId, changeId, failure;
    juce::int64 previewAt = 0, appliedAt = 0, undoneAt = 0;
    // Left empty until the applying step fills them, so a chain that was never captured fails the
    // checks at the end instead of comparing as a default one.
    std::optional<ChainSettings> reportedAfterApply, recordedAfterApply;
    // The position comes from the vocal's play head in samples, and is 0 while there is no play
    // head or it gives no time.
    const auto now = [&vox] {
        const auto* head = vox.getPlayHead();
        const auto position = head != nullptr ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
        return position.hasValue() ? position->getTimeInSamples().orFallback (0) : (juce::int64) 0;
    };
    // Waits 0.8 s of played audio, 38400 samples: a step begun at 96000 is settled from 134400.
    // The measuring windows end at the same 0.8 s, so shortening this would let the next step
    // reach into them.
    const auto settled = [&] (juce::int64 since) { return now() >= since + (juce::int64) (0.8 * sampleRate); };
    const auto connected = [&registry] (const juce::String& id) {
        const auto record = registry.getTrack (id);
        return record.has_value() && record->connected;
    };

    RunOptions options;
    options.sampleRate = sampleRate;
    // An upper limit; the callback normally ends the run earlier. If a step never completes, the
    // check on step after the run tells where it stopped.
    options.seconds = 40.0;
    // Returning false means ask again later, true ends the run. Each case tests its condition
    // without blocking, does one action and sets the next step; a failed action fills failure and
    // ends the run at once.
    options.until = [&] {
        switch (step)
        {
            case Step::connecting:
                voxId = vox.getHost().getFenloId();
                bassId = bass.getHost().getFenloId();
                if (! vorta.isActive() || ! connected (voxId) || ! connected (bassId))
                    return false;
                // The replies have to be scripted before the command is sent, and cannot be
                // scripted earlier because they contain the vocal's id. They are meant to be used
                // in this order: list the tracks, analyse the vocal, then propose the cut.
                service.script ("POST", "/v1/planner/turn", { 200, toolUse ("tu1", "list_tracks", "{}") });
                service.script ("POST", "/v1/planner/turn",
                                { 200, toolUse ("tu2", "analyze_track", R"({"track_id":")" + voxId + "\"}") });
                service.script ("POST", "/v1/planner/turn",
                                { 200, toolUse ("tu3", "propose_plan",
                                                R"({"intent":"Tame the harshness","explain":"A cut at 1 kHz.","confidence":0.8,)"
                                                R"("targets":[")" + voxId + R"("],"moves":[{"track_id":")" + voxId
                                                    + R"(","why":"Harsh at 1 kHz","source":"user:tame the harshness",)"
                                                      R"("type":"eq.bell","settings":[{"name":"freq_hz","value":1000},)"
                                                      R"({"name":"gain_db","value":-6},{"name":"q","value":1}]}]})") });
                if (! session->sendCommand ("Tame the harshness in the Lead Vox"))
                    failure = "the request did not start";
                step = Step::planning;
                return failure.isNotEmpty();

            case Step::planning:
                if (session->busy)
                    return false;
                // More or fewer than one proposal ends the run, with the session's last entry in
                // the message to tell why.
                if (session->proposals.size() != 1)
                {
                    failure = "the request ended without one proposal: " + session->entries.back().text;
                    return true;
                }
                proposalId = session->proposals[0].id;
                // The position is taken before the preview is switched on, so the stretch measured
                // as "before" ends ahead of the change.
                previewAt = now();
                if (! session->setAudition (proposalId, true))
                    failure = "the preview did not start";
                step = Step::previewing;
                return failure.isNotEmpty();

            case Step::previewing:
                if (! settled (previewAt))
                    return false;
                appliedAt = now();
                if (! session->applyProposal (proposalId))
                    failure = "the apply was refused: " + session->entries.back().text;
                // The change's id is taken from the proposal after the apply; the undo below needs
                // it.
                changeId = session->proposals[0].changeId;
                step = Step::applying;
                return failure.isNotEmpty();

            case Step::applying:
                // The elapsed time gives enough audio to measure, and the acknowledgement shows
                // that the Fenlo answered this very request. Neither implies the other.
                if (! settled (appliedAt) || ! applied.contains (voxId + " apply_" + proposalId))
                    return false;
                // Both chains are captured before the undo, which changes the track's chain again.
                if (const auto track = registry.getTrack (voxId))
                    reportedAfterApply = track->chain;
                if (const auto& records = session->history.getRecords(); ! records.empty() && records.back().after.count (voxId) == 1)
                    recordedAfterApply = records.back().after.at (voxId);
                undoneAt = now();
                if (! session->undo (changeId))
                    failure = "the undo was refused: " + session->entries.back().text;
                step = Step::undoing;
                return failure.isNotEmpty();

            case Step::undoing:
                // The history has to mark the change as undone, besides enough audio having passed
                // for the last window.
                if (! settled (undoneAt) || ! session->history.getRecords().back().undone)
                    return false;
                step = Step::done;
                return true;

            case Step::done:
                return true;
        }
        return true;
    };

    std::vector<TrackResult> results;
    ASSERT_EQ (SessionRunner::run (tracks, options, results), juce::String());
    // Checked before the step, because a failed action has already moved step on and its message
    // says more than the number.
    ASSERT_TRUE (failure.isEmpty()) << failure;
    ASSERT_EQ (step, Step::done) << "stopped at step " << (int) step;

    // The service was asked three times, the last two carrying what the tools answered.
    std::vector<test::StandInHttpServer::Recorded> turns;
    for (const auto& r : service.requests())
        if (r.path == "/v1/planner/turn")
            turns.push_back (r);
    // Has to stop the test on a wrong count, since the second request is indexed next. That one
    // carries the answer to list_tracks.
    ASSERT_EQ (turns.size(), 3u);
    const auto listed = juce::String (turns[1].body);
    EXPECT_TRUE (listed.contains (voxId) && listed.contains (bassId) && listed.contains ("Lead Vox")) << listed;

    // The vocal: -6 dB at the bell's centre in the preview and once applied, back after the undo.
    const auto voxOut = test::readWav (tracks[0].output);
    // Measures from 0.4 to 0.8 s after a step, 19200 to 38400 samples, leaving out the first part
    // in which the change takes hold.
    const auto window = [&] (juce::int64 from) {
        return test::windowRmsDb (voxOut, from + (juce::int64) (0.4 * sampleRate), from + (juce::int64) (0.8 * sampleRate));
    };
    const auto before = test::windowRmsDb (voxOut, (juce::int64) (0.1 * sampleRate), previewAt);
    // A sine's RMS level lies 3.01 dB below its peak, so -18 dBFS gives -21.01.
    EXPECT_NEAR (before, -21.01, 0.05) << "a -18 dBFS peak sine through a neutral chain";
    EXPECT_NEAR (window (previewAt) - before, -6.0, 0.1);
    // Measured against the untouched sound, not the preview: a preview still active on top of the
    // applied cut would give about -12 dB.
    EXPECT_NEAR (window (appliedAt) - before, -6.0, 0.1);
    EXPECT_NEAR (window (undoneAt) - before, 0.0, 0.05);

    // The bass was not a target.
    const auto bassOut = test::readWav (tracks[1].output);
    // The last 0.4 s before the undo lie within the applied cut, so a cut that reached the bass as
    // well would show here.
    EXPECT_NEAR (test::windowRmsDb (bassOut, undoneAt - (juce::int64) (0.4 * sampleRate), undoneAt)
                     - test::windowRmsDb (bassOut, (juce::int64) (0.1 * sampleRate), previewAt),
                 0.0, 0.01);

    // The Fenlo answered the apply as the Vorta's, and its reported chain is the change's after-state.
    ASSERT_EQ (session->proposals[0].status, Proposal::Status::undone);
    const auto& record = session->history.getRecords().back();
    EXPECT_EQ (record.changeId, changeId);
    EXPECT_EQ (record.origin, ChangeOrigin::Vorta);
    EXPECT_TRUE (applied.contains (voxId + " apply_" + proposalId)) << applied.joinIntoString (", ");
    EXPECT_FALSE (applied.contains (bassId + " apply_" + proposalId));
    EXPECT_TRUE (reportedAfterApply.has_value() && recordedAfterApply.has_value()
                 && recordedAfterApply->soundsSameAs (*reportedAfterApply));
    // The expectation above lets the test go on after a failure, so this one has to stop it before
    // the value is used.
    ASSERT_TRUE (recordedAfterApply.has_value());
    const auto& bands = recordedAfterApply->bands;
    // Searches all bands because the cut's place among them is not part of the check. The small
    // tolerances allow for float rounding: a gain of -6 gives a difference of 0.
    EXPECT_TRUE (std::any_of (bands.begin(), bands.end(), [] (const EqBand& band) {
        return band.type == BandType::Bell && std::abs (band.freqHz - 1000.0f) < 0.01f && std::abs (band.gainDb + 6.0f) < 1.0e-3f;
    }));
}

} // namespace mxo::host
