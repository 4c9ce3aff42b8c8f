// A Fenlo processing audio on the runner's audio thread and a Vorta's registry in one process,
// over the real transports: a chain sent by the registry changes the track's sound, and the
// registry's record holds what the Fenlo acknowledged.
#include "FenloProcessor.h"
#include "FenloRegistry.h"
#include "SessionRunner.h"

#include <mxo_core/Identity.h>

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
        sent = registry.sendSettings ({ { fenlo.host.fenloId, louder } }, false, "r1", "Louder");
    });

    RunOptions options;
    options.seconds = 2.5;
    std::vector<TrackResult> results;
    ASSERT_EQ (SessionRunner::run ({ track }, options, results), juce::String());

    ASSERT_TRUE (sent);
    EXPECT_NEAR (results[0].outputRmsDb - results[0].inputRmsDb, 6.0, 0.05);
    EXPECT_EQ (acknowledged, juce::StringArray ("r1"));
    const auto record = registry.getTrack (fenlo.host.fenloId);
    ASSERT_TRUE (record.has_value());
    EXPECT_TRUE (record->chain.soundsSameAs (louder));
}

} // namespace mxo::host
