#include "FenloProcessor.h"
#include "Session.h"
#include "SessionRunner.h"
#include "StubProcessor.h"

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
    EXPECT_NEAR (fenlo.getPointers().read().trimDb, 12.0f, 1.0e-4f);
}

namespace
{
    // Halves its input, except two samples: NaN in every channel at sample 1000 and +inf in the
    // first channel at sample 1001, counted from the first block.
    class NonFiniteProcessor final : public test::StubProcessor
    {
    public:
        NonFiniteProcessor() : StubProcessor ("NonFinite") {}

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            buffer.applyGain (0.5f);
            for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
            {
                if (position == 1000)
                    for (int c = 0; c < buffer.getNumChannels(); ++c)
                        buffer.setSample (c, i, std::numeric_limits<float>::quiet_NaN());
                if (position == 1001)
                    buffer.setSample (0, i, std::numeric_limits<float>::infinity());
            }
        }

        void prepareToPlay (double, int) override { position = 0; }

    private:
        juce::int64 position = 0;
    };
} // namespace

// NaN and infinite output samples are counted, with the first one's place, and kept out of the
// levels, which then measure the finite samples: one NaN made them NaN, reported as silence.
TEST (SessionRunner, NonFiniteOutputIsCountedAndLeftOutOfTheLevels)
{
    NonFiniteProcessor processor;
    TrackSetup track;
    track.name = "Broken";
    track.processor = &processor;
    track.source.kind = SignalSpec::Kind::Sine;
    track.source.levelDb = -6.0;

    RunOptions options;
    options.seconds = 0.5;
    options.realTime = false;

    std::vector<TrackResult> results;
    ASSERT_EQ (SessionRunner::run ({ track }, options, results), juce::String());
    ASSERT_EQ (results.size(), 1u);
    EXPECT_EQ (results[0].outputNonFiniteSamples, 3);
    EXPECT_EQ (results[0].firstNonFiniteOutputSample, 1000);
    EXPECT_NEAR (results[0].outputRmsDb - results[0].inputRmsDb, -6.02, 0.01);
    EXPECT_NEAR (results[0].outputPeakDb, -12.02, 0.01);
}

// The changes a run would fail to make, or never reach, end it before it starts.
TEST (SessionRunner, ChecksEveryChangeBeforeTheRunStarts)
{
    const struct { ParameterChange change; const char* message; } cases[] = {
        { { 1.0, "Trim", 0.5f, {} }, "not within the length of 1 s" },
        { { 0.5, "no such parameter", 0.5f, {} }, "no parameter \"no such parameter\"" },
        { { 0.5, "Trim", 1.5f, {} }, "the normalised value 1.5 of parameter \"Trim\" is not 0 to 1" },
        { { 0.5, "Trim", std::nullopt, "13" }, "\"13\" is beyond the range of parameter \"Trim\"" },
        { { 0.5, "Band 1 type", std::nullopt, "Bel" }, "\"Bel\" is not a value of parameter \"Band 1 type\"" },
    };
    for (const auto& c : cases)
    {
        FenloProcessor fenlo;
        TrackSetup track;
        track.name = "Lead";
        track.processor = &fenlo;
        track.changes = { c.change };
        RunOptions options;
        options.seconds = 1.0;
        options.realTime = false;
        std::vector<TrackResult> results;
        const auto error = SessionRunner::run ({ track }, options, results);
        EXPECT_TRUE (error.startsWith ("track \"Lead\", change 0: ") && error.contains (c.message)) << error;
        EXPECT_TRUE (results.empty()) << c.message; // nothing ran
    }
}

// The strict reader keeps the sessions kept in the repository valid.
TEST (Session, TheSessionsInTheRepositoryAreValid)
{
    const auto files = juce::File (MXO_HOST_SESSIONS_DIR).findChildFiles (juce::File::findFiles, false, "*.json");
    ASSERT_FALSE (files.isEmpty());
    for (const auto& file : files)
    {
        Session session;
        EXPECT_EQ (Session::load (file, session), juce::String()) << file.getFullPathName();
        EXPECT_FALSE (session.tracks.empty()) << file.getFullPathName();
    }
}

} // namespace mxo::host
