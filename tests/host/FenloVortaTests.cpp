// A Fenlo processing audio on the runner's audio thread and a Vorta's registry in one process,
// over the real transports: a chain sent by the registry changes the track's sound, and the
// registry's record holds what the Fenlo acknowledged; a reopened project's Fenlo is the track
// it was saved as.
#include "FenloProcessor.h"
#include "FenloRegistry.h"
#include "SessionRunner.h"
#include "VortaProcessor.h"

#include <mxo_core/support/Identity.h>

#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

namespace mxo::host
{

class FenloAndVorta : public test::AppSupportTest
{
};

TEST_F (FenloAndVorta, AnAppliedOutputTrimIsHeardAndAcknowledged)
{
    FenloRegistry registry ("TestHost");
    ASSERT_TRUE (registry.start (newIdentity()).isEmpty());
    juce::StringArray acknowledged;
    registry.onApplied = [&] (const juce::String&, const juce::String& requestId, const ChainSettings&) { acknowledged.add (requestId); };

    FenloProcessor fenlo;
    TrackSetup track;
    track.name = "Vox";
    track.processor = &fenlo;
    track.source.kind = SignalSpec::Kind::Sine;
    track.source.frequencyHz = 997.0;
    track.source.levelDb = -18.0;
    track.measureFromSeconds = 1.5; // after the send and the 25 ms ramp

    ChainSettings louder;
    louder.trimDb = 6.0f;
    bool sent = false;
    juce::Timer::callAfterDelay (800, [&] {
        sent = registry.sendSettings ({ { fenlo.getHost().getFenloId(), louder } }, false, "r1", "Louder");
    });

    RunOptions options;
    options.seconds = 2.5;
    std::vector<TrackResult> results;
    ASSERT_EQ (SessionRunner::run ({ track }, options, results), juce::String());

    ASSERT_TRUE (sent);
    EXPECT_NEAR (results[0].outputRmsDb - results[0].inputRmsDb, 6.0, 0.05);
    EXPECT_EQ (acknowledged, juce::StringArray ("r1"));
    const auto record = registry.getTrack (fenlo.getHost().getFenloId());
    ASSERT_TRUE (record.has_value());
    EXPECT_TRUE (record->chain.soundsSameAs (louder));
}

TEST_F (FenloAndVorta, AReopenedProjectsFenloIsOneConnectedRecordUnderItsSavedIdWithItsSavedSettings)
{
    const auto vortaId = newIdentity();
    auto registry = std::make_unique<FenloRegistry> ("TestHost");
    ASSERT_TRUE (registry->start (vortaId).isEmpty());
    const auto connected = [&] (const FenloProcessor& p) {
        const auto record = registry->getTrack (p.getHost().getFenloId());
        return p.getHost().isConnected() && record.has_value() && record->connected;
    };

    // The earlier session: the track is made louder and saved with the project.
    juce::MemoryBlock saved;
    juce::String savedId;
    {
        FenloProcessor earlier;
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return connected (earlier); }));
        auto* trim = earlier.getParameterState().getParameter ("trim");
        trim->setValueNotifyingHost (trim->convertTo0to1 (4.5f));
        earlier.getStateInformation (saved);
        savedId = earlier.getHost().getFenloId();
    }

    // Reopened: the Vorta comes back under its saved id with no records; the new instance
    // connects under a fresh id before its state arrives, and the host gives the state twice.
    registry = std::make_unique<FenloRegistry> ("TestHost");
    ASSERT_TRUE (registry->start (vortaId).isEmpty());
    int handEdits = 0;
    registry->onUserEditedChain = [&] (const juce::String&, const juce::String&, const ChainSettings&, const ChainSettings&) { ++handEdits; };
    FenloProcessor reopened;
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return connected (reopened); }));
    const auto fresh = reopened.getHost().getFenloId();
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());

    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        const auto record = registry->getTrack (savedId);
        return connected (reopened) && registry->getTracks().size() == 1 && record.has_value()
               && std::abs (record->chain.trimDb - 4.5f) < 0.01f; // the parameter's step
    })) << registry->getTracks().size() << " records";
    EXPECT_EQ (reopened.getHost().getFenloId(), savedId);
    EXPECT_FALSE (registry->getTrack (fresh).has_value());
    EXPECT_EQ (handEdits, 0) << "restored settings are no hand edit";
}

TEST_F (FenloAndVorta, TheFirstTrackToConnectIsSelectedAndStreamsItsSpectrum)
{
    VortaProcessor vorta;
    FenloProcessor fenlo;
    TrackSetup track;
    track.name = "Vox";
    track.processor = &fenlo;
    track.source.kind = SignalSpec::Kind::Noise;
    track.source.levelDb = -18.0;

    RunOptions options;
    options.seconds = 30.0;
    options.until = [&] { return vorta.getRegistry().getSpectrumRevision() > 0; };
    vorta.prepareToPlay (48000.0, 512); // the active Vorta serves the Fenlo
    std::vector<TrackResult> results;
    ASSERT_EQ (SessionRunner::run ({ track }, options, results), juce::String());
    EXPECT_EQ (vorta.getSelectedTrackId(), fenlo.getHost().getFenloId());
    EXPECT_GT (vorta.getRegistry().getSpectrumRevision(), 0) << "the selected track streams its spectrum";
}

} // namespace mxo::host
