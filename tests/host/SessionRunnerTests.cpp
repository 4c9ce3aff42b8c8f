#include "FenloProcessor.h"
#include "SessionRunner.h"

#include <gtest/gtest.h>

namespace mxo::host
{

// A processor constructed in the test runs on the runner's audio thread beside this (message)
// thread; a host-side change of the output trim shows in the measured levels.
TEST (SessionRunner, RunsProcessorsOnAnAudioThreadAndAppliesHostChangesInTime)
{
    FenloProcessor fenlo;
    TrackSetup track;
    track.name = "Kick";
    track.processor = &fenlo;
    track.source.kind = SignalSpec::Kind::Sine;
    track.source.frequencyHz = 997.0;
    track.source.levelDb = -18.0;
    track.measureFromSeconds = 0.5;
    track.changes.push_back ({ 0.25, "trim", std::nullopt, "6" });

    RunOptions options;
    options.seconds = 2.0;
    options.realTime = false;

    std::vector<TrackResult> results;
    ASSERT_EQ (SessionRunner::run ({ track }, options, results), juce::String());
    ASSERT_EQ (results.size(), 1u);
    EXPECT_NEAR (results[0].outputRmsDb - results[0].inputRmsDb, 6.0, 0.05);
    EXPECT_NEAR (results[0].inputPeakDb, -18.0, 0.01);
    EXPECT_EQ (results[0].parameterCount, 87);
    EXPECT_EQ (results[0].latencySamples, 0);
}

TEST (SessionRunner, RefusesBadOptionsAndUnknownParameters)
{
    FenloProcessor fenlo;
    TrackSetup track;
    track.processor = &fenlo;
    std::vector<TrackResult> results;

    RunOptions bad;
    bad.blockSize = 0;
    EXPECT_FALSE (SessionRunner::run ({ track }, bad, results).isEmpty());

    EXPECT_TRUE (SessionRunner::applyChange (fenlo, { 0.0, "no such parameter", 0.5f, {} }).contains ("no parameter"));
    EXPECT_TRUE (SessionRunner::applyChange (fenlo, { 0.0, "Trim", 1.0f, {} }).isEmpty()); // by name
    EXPECT_NEAR (fenlo.pointers.read().trimDb, 12.0f, 1.0e-4f);
}

} // namespace mxo::host
