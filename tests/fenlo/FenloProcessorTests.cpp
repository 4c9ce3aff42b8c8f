/*
 * Runs a complete FenloProcessor as a host would: parameters are set, the processor is prepared,
 * blocks go through processBlock, and level, latency, saved state and analyser output are checked.
 * Blocks must run before a level is read, because gains glide to their new values. Work that
 * finishes later, such as plug-in loading, track names and analysis, is awaited by running the
 * message loop up to a time limit. isInstrument selects the expectations, since an instrument with
 * nothing hosted gives silence while the effect passes its input on.
 */
#include "FenloProcessor.h"
#include "RoleChoices.h"

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "MessageLoop.h"
#include "TestPluginDescription.h"
#include "SampleStates.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using BusesLayout = juce::AudioProcessor::BusesLayout;

void setNatural (FenloProcessor& p, const juce::String& id, float natural)
{
    auto* parameter = p.getParameterState().getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (natural));
}

juce::AudioBuffer<float> sine (int channels, int samples, float gain)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, gain * std::sin (0.05f * (float) i));
    return b;
}
} // namespace

TEST (FenloProcessorVariant, NameBusesMidiAndPrograms)
{
    FenloProcessor p;
    if constexpr (FenloProcessor::isInstrument)
    {
        EXPECT_EQ (p.getName(), "Brevant Fenlo Instrument");
        EXPECT_TRUE (p.acceptsMidi());
        EXPECT_EQ (p.getBusCount (true), 0);
        EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
        EXPECT_EQ (p.getSlotRack().kind, mxo::SlotRack::Kind::Instrument);
    }
    else
    {
        EXPECT_EQ (p.getName(), "Brevant Fenlo");
        EXPECT_FALSE (p.acceptsMidi());
        EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
        EXPECT_EQ (p.getTotalNumInputChannels(), 2);
        EXPECT_EQ (p.getSlotRack().kind, mxo::SlotRack::Kind::Effects);
    }
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    p.setCurrentProgram (3);
    p.changeProgramName (0, "mine");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());

    EXPECT_EQ (p.getBypassParameter(), p.getParameterState().getParameter ("bypass"));
    EXPECT_EQ (p.getSlotRack().order, 0x43210u);
    for (const auto owner : p.getOwners())
        EXPECT_EQ (owner, mxo::Owner::Ai);
    EXPECT_EQ (p.getKnownSettings(), p.getPointers().read());
}

TEST (FenloProcessorVariant, BusLayoutsByVariant)
{
    FenloProcessor p;
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    const auto none = juce::AudioChannelSet::disabled(), surround = juce::AudioChannelSet::create5point1();

    struct Case { juce::AudioChannelSet in, out; bool effect, instrument; };
    const Case cases[] = {
        { stereo, stereo, true, false }, { mono, mono, true, false }, { stereo, mono, false, false },
        { mono, stereo, false, false }, { none, stereo, false, true }, { none, mono, false, true },
        { surround, surround, false, false }, { none, surround, false, false },
    };
    for (const auto& c : cases)
    {
        BusesLayout l;
        // An instrument layout has no input bus at all, while the effect keeps its bus and marks
        // it disabled. Adding a disabled bus for the instrument would describe a different layout.
        if (! c.in.isDisabled())
            l.inputBuses.add (c.in);
        else if (! FenloProcessor::isInstrument)
            l.inputBuses.add (none);
        l.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (l), FenloProcessor::isInstrument ? c.instrument : c.effect)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (FenloProcessorVariant, TailCountsTheEnabledReverbOnly)
{
    FenloProcessor p;
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    // Decay and predelay alone leave the tail at 0 until verb_on is set. The 3.15 s then expected
    // is longer than their plain sum of 2.05 s.
    setNatural (p, "verb_decay", 2.0f);
    setNatural (p, "verb_predelay", 50.0f);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    setNatural (p, "verb_on", 1.0f);
    EXPECT_NEAR (p.getTailLengthSeconds(), 3.15, 1.0e-4);
}

TEST (FenloProcessorVariant, ProcessesAudioAsTheVariantDoesAndAllocatesNothingOnceWarm)
{
    FenloProcessor p;
    // Stores the rate and block size in the base class, where getSampleRate() and getBlockSize()
    // find them; a host wrapper does this before prepareToPlay.
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    setNatural (p, "trim", 6.0f);

    juce::MidiBuffer midi;
    auto buffer = sine (2, 512, 0.25f);
    for (int i = 0; i < 20; ++i) // past the 50 ms trim ramp
    {
        // processBlock works in place, so the input is rebuilt each time; reusing the buffer would
        // add another 6 dB per block.
        buffer = sine (2, 512, 0.25f);
        p.processBlock (buffer, midi);
    }

    if constexpr (FenloProcessor::isInstrument)
        EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f); // no hosted instrument: silence
    else
        EXPECT_NEAR (juce::Decibels::gainToDecibels (buffer.getMagnitude (0, 512) / sine (2, 512, 0.25f).getMagnitude (0, 512)),
                     6.0f, 0.01f);

    // Both changes are made before the counter starts, which leaves parameter notifications out of
    // the count but has the blocks that take up the new values run inside it. The buffer is reused
    // below because sine() allocates.
    setNatural (p, "trim", -3.0f);
    setNatural (p, "bypass", 1.0f);
    const mxo::test::ScopedAllocationCounter allocations;
    for (int i = 0; i < 20; ++i)
        p.processBlock (buffer, midi);
    EXPECT_EQ (allocations.count(), 0);
    p.releaseResources();
}

TEST (FenloProcessorVariant, BandParametersShapeTheTrack)
{
    if constexpr (FenloProcessor::isInstrument)
        GTEST_SKIP() << "the instrument's audio comes from its hosted instrument: without one there is nothing to shape";

    const auto rate = 48000.0;
    FenloProcessor p;
    p.setRateAndBufferSizeDetails (rate, 512);
    p.prepareToPlay (rate, 512);

    // Returns the 1 kHz gain in dB as the ratio of summed block levels, out over in, from blocks
    // 20 to 39. The sample index runs on across blocks, since a phase jump at each boundary would
    // spread energy away from 1 kHz and blur the filter reading.
    const auto gainAt1kHz = [&p, rate] {
        juce::MidiBuffer midi;
        double in = 0.0, out = 0.0;
        for (int block = 0; block < 40; ++block) // 0.43 s: the last half measured, past every glide
        {
            juce::AudioBuffer<float> buffer (2, 512);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (block * 512 + i) / rate));
            const auto level = buffer.getRMSLevel (0, 0, 512);
            p.processBlock (buffer, midi);
            if (block >= 20)
            {
                in += level;
                out += buffer.getRMSLevel (0, 0, 512);
            }
        }
        return juce::Decibels::gainToDecibels (out / in);
    };

    EXPECT_NEAR (gainAt1kHz(), 0.0, 1e-6);

    setNatural (p, "b2_type", 3.0f); // Bell
    setNatural (p, "b2_freq", 1000.0f);
    setNatural (p, "b2_gain", -12.0f);
    setNatural (p, "b2_q", 1.0f);
    // At its own centre frequency a bell gives its full gain whatever the Q, so the whole -12 dB
    // is expected.
    EXPECT_NEAR (gainAt1kHz(), -12.0, 0.05);

    // A 24 dB/oct high-pass two octaves above. The bilinear transform warps the octaves: at
    // 48 kHz the ratio is tan (pi 4000 / fs) / tan (pi 1000 / fs) = 4.088, so 10 log10 (1 + 4.088^8).
    setNatural (p, "b2_type", 1.0f);
    // Slope index 2 is fourth order, hence the power of 8. Gain is still -12 dB and Q still 1 from
    // the bell, yet neither enters the expected figure, so a high-pass must ignore both.
    setNatural (p, "b2_freq", 4000.0f);
    setNatural (p, "b2_slope", 2.0f);
    EXPECT_NEAR (gainAt1kHz(), -48.92, 0.05);
    p.releaseResources();
}

TEST (FenloProcessorVariant, SavedStateRestoresParametersIntoAFreshInstanceOfTheSameVariantOnly)
{
    juce::MemoryBlock saved;
    {
        FenloProcessor p;
        setNatural (p, "trim", 4.5f);
        setNatural (p, "b2_type", 3.0f);
        p.getStateInformation (saved);
    }

    FenloProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (fresh.getPointers().read().trimDb, 4.5f, 1.0e-4f);
    EXPECT_EQ (fresh.getPointers().read().bands[1].type, mxo::BandType::Bell);
    // Loading has to refresh the known settings as well as the parameters.
    EXPECT_EQ (fresh.getKnownSettings(), fresh.getPointers().read());

    // The other variant's root, garbage and empty blocks change nothing.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), FenloProcessor::isInstrument ? "BrevantFenloInstrument" : "MixoraFenlo");
    xml->setTagName (FenloProcessor::isInstrument ? "MixoraFenlo" : "BrevantFenloInstrument");
    xml->getChildElement (0)->getChildElement (0)->setAttribute ("value", 0.0);
    const auto other = mxo::test::chunkOf (*xml);

    // Set to -7 dB, away from the 4.5 dB in the chunk, so that a refused block can be told from
    // one that was applied.
    FenloProcessor target;
    setNatural (target, "trim", -7.0f);
    target.setStateInformation (other.getData(), (int) other.getSize());
    const char garbage[] = "not a state";
    target.setStateInformation (garbage, (int) sizeof (garbage));
    target.setStateInformation (nullptr, 0);
    EXPECT_NEAR (target.getPointers().read().trimDb, -7.0f, 1.0e-4f);
}

TEST (FenloProcessorVariant, TrackNameArrivesOnTheMessageThreadAndNotAfterDeletion)
{
    auto p = std::make_unique<FenloProcessor>();
    p->updateTrackProperties ({ "Lead vox", {} });
    // The name is still empty straight after the call: it is posted, not set on the spot, and
    // arrives once the message loop runs.
    EXPECT_TRUE (p->getHost().getTrackName().isEmpty());
    EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&] { return p->getHost().getTrackName() == "Lead vox"; }, 2000));

    p->updateTrackProperties ({ "Gone", {} });
    p.reset(); // the posted call must find no processor
    EXPECT_TRUE (mxo::test::drainMessageQueue());
}

TEST (FenloRoleChoices, ReadFromTheBundledLibraryAndTolerateBadDocuments)
{
    FenloProcessor p;
    ASSERT_EQ (p.getRoleChoices().size(), 40u);
    EXPECT_EQ (p.getRoleChoices()[0], (std::pair<juce::String, juce::String> { "kick", "Kick" }));
    EXPECT_EQ (p.getRoleChoices()[10].second, "Bass (DI)");

    const auto two = mxo::readRoleChoices (R"({"roles":[{"id":"a","display":"A"},{"id":"b"},5]})");
    // A malformed entry keeps its place with empty strings instead of being dropped, so three
    // entries give three pairs. A document whose roles are not an array, or that does not parse,
    // gives an empty list.
    ASSERT_EQ (two.size(), 3u);
    EXPECT_EQ (two[1], (std::pair<juce::String, juce::String> { "b", "" }));
    EXPECT_EQ (two[2], (std::pair<juce::String, juce::String> { "", "" }));
    EXPECT_TRUE (mxo::readRoleChoices (R"({"roles":{"id":"a"}})").empty());
    EXPECT_TRUE (mxo::readRoleChoices ("not json").empty());
}

namespace
{
// A transport at a fixed tempo, playing.
struct FixedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (0.0);
        info.setIsPlaying (true);
        return info;
    }
    double bpm = 120.0;
};
} // namespace

TEST (FenloProcessorVariant, AnalysersAreFedBetweenPrepareAndRelease)
{
    FenloProcessor p;
    EXPECT_FALSE (p.getTrackAnalyser().isRegistered());
    p.setRateAndBufferSizeDetails (48000.0, 480);
    p.prepareToPlay (48000.0, 480);
    EXPECT_TRUE (p.getTrackAnalyser().isRegistered());
    EXPECT_TRUE (p.getOutputAnalyser().isRegistered());

    const auto revision = p.getOutputAnalyser().getDisplayRevision();
    juce::MidiBuffer midi;
    for (int i = 0; i < 100; ++i) // one second
    {
        auto buffer = sine (2, 480, 0.5f);
        p.processBlock (buffer, midi);
    }

    // The analysis thread picks the audio up on its own schedule.
    EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&] { return p.getOutputAnalyser().getDisplayRevision() > revision + 5; }, 5000));
    // With nothing hosted the instrument's track is silent, so hasAudio is expected of the effect
    // alone; the output display must advance in both.
    if constexpr (! FenloProcessor::isInstrument)
    {
        EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&] { return p.getTrackAnalyser().getSnapshot().hasAudio; }, 5000));
    }

    p.releaseResources();
    EXPECT_FALSE (p.getTrackAnalyser().isRegistered());
    EXPECT_FALSE (p.getOutputAnalyser().isRegistered());
}

TEST (FenloProcessorVariant, ANonFiniteBlockFromTheSlotsLeavesTheChainAndTheAnalysisFinite)
{
    if constexpr (FenloProcessor::isInstrument)
        GTEST_SKIP() << "the instrument's audio comes from its hosted instrument: without one there is no input to spoil";

    FenloProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 480);
    p.prepareToPlay (48000.0, 480);
    // The bell and the reverb feed earlier output back into later samples. A NaN that got in would
    // stay there and show up in the blocks after the spoilt one.
    setNatural (p, "b2_type", 3.0f); // Bell
    setNatural (p, "b2_gain", 6.0f);
    setNatural (p, "verb_on", 1.0f);

    const auto revision = p.getOutputAnalyser().getDisplayRevision();
    juce::MidiBuffer midi;
    float lastLevel = 0.0f;
    auto nonFinite = 0;
    for (int i = 0; i < 100; ++i) // one second, a spoilt block halfway
    {
        auto buffer = sine (2, 480, 0.5f);
        if (i == 50)
        {
            // One bad sample per channel, a NaN in the first and an infinity in the second, makes
            // the 2 expected from nonFiniteInputSamples().
            buffer.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());
            buffer.setSample (1, 9, std::numeric_limits<float>::infinity());
        }
        p.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 480; ++k)
                nonFinite += std::isfinite (buffer.getSample (c, k)) ? 0 : 1;
        lastLevel = buffer.getRMSLevel (0, 0, 480);
    }
    EXPECT_EQ (nonFinite, 0);
    // Finite output could also be silence; the level of the last block shows that sound still
    // passes 49 blocks after the spoilt one.
    EXPECT_GT (lastLevel, 0.1f);
    EXPECT_EQ (p.getChain().nonFiniteInputSamples(), 2u);

    // The track analyser took the spoilt block as it came; its figures stay finite all the same.
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] {
        // The spoilt block sits at 0.5 s, so a snapshot with 0.8 s analysed is taken after it went
        // through.
        return p.getTrackAnalyser().getSnapshot().secondsAnalysed >= 0.8 && p.getOutputAnalyser().getDisplayRevision() >= revision + 22;
    }, 10000));
    const auto snapshot = p.getTrackAnalyser().getSnapshot();
    // JUCE writes a non-finite number to JSON as null, so one text search covers the figures toVar
    // puts in.
    EXPECT_FALSE (juce::JSON::toString (mxo::toVar (snapshot), true).contains ("null"));
    EXPECT_GT (snapshot.loudness.momentaryLufs, -20.0f);
    const auto levels = p.getOutputAnalyser().getDisplayLevels();
    EXPECT_TRUE (std::all_of (levels.begin(), levels.end(), [] (float v) { return std::isfinite (v); }));
    EXPECT_GT (*std::max_element (levels.begin(), levels.end()), -40.0f);
    p.releaseResources();
}

TEST (FenloProcessorVariant, NoteTransformDelayCountsInTheLatencyOfTheInstrumentOnly)
{
    FenloProcessor p;
    FixedPlayHead playHead;
    p.setPlayHead (&playHead);
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    // The effect has no such parameters, and setNatural would fail on them.
    if constexpr (FenloProcessor::isInstrument)
    {
        setNatural (p, "quantise", 3.0f); // 1/16
        setNatural (p, "quantiseStrength", 1.0f);
    }

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 512);
    // A play head is meant to be read inside processBlock, so a block must run at the tempo before
    // updateLatency() can pick up a delay that depends on it.
    p.processBlock (buffer, midi);
    p.updateLatency();

    if constexpr (FenloProcessor::isInstrument)
    {
        EXPECT_GT (p.getMidiTransform().delaySamples(), 0);
        EXPECT_EQ (p.getLatencySamples(), p.getMidiTransform().delaySamples());
    }
    else
    {
        EXPECT_EQ (p.getLatencySamples(), 0);
    }
    // The play head was declared after the processor and is destroyed first, so the pointer is
    // cleared before that.
    p.setPlayHead (nullptr);
}

namespace
{
// Averages the RMS of the first channel over the blocks. The MIDI is a copy and is cleared after
// the first block, so a note is sent once; the instrument gets a silent buffer, so what is
// measured comes from its hosted plug-in.
double rmsOfBlocks (FenloProcessor& p, int blocks, juce::MidiBuffer midi = {})
{
    double sum = 0.0;
    for (int block = 0; block < blocks; ++block)
    {
        auto buffer = sine (2, 512, 0.25f);
        if constexpr (FenloProcessor::isInstrument)
            buffer.clear();
        p.processBlock (buffer, midi);
        midi.clear();
        sum += buffer.getRMSLevel (0, 0, 512);
    }
    return sum / blocks;
}
} // namespace

TEST (FenloProcessorVariant, AHostedPluginPlaysInTheTrackAndItsLatencyBecomesTheFenlos)
{
    FenloProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    const auto before = rmsOfBlocks (p, 4);

    auto& slot = *p.getSlotRack().slots[0];
    const auto description = mxo::test::describeTestPlugin (FenloProcessor::isInstrument ? MXO_TEST_PLUGIN_SYNTH : MXO_TEST_PLUGIN_GAIN);
    slot.load (description);
    // Loading finishes through the message loop, so the engine pointer is the sign that it is
    // done.
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return slot.getCurrentEngine() != nullptr; }, 30000)) << slot.message;
    EXPECT_EQ (slot.status, mxo::HostedSlot::Status::Ready);

    // Belongs to the engine, so it must not be used after unload().
    auto* instance = slot.getCurrentEngine()->instance.get();
    if constexpr (FenloProcessor::isInstrument)
    {
        EXPECT_EQ (before, 0.0);
        juce::MidiBuffer notes;
        notes.addEvent (juce::MidiMessage::noteOn (1, 69, 1.0f), 0);
        EXPECT_GT (rmsOfBlocks (p, 8, notes), 0.01); // the hosted instrument plays the host's note
    }
    else
    {
        mxo::test::parameterNamed (*instance, "Gain")->setValueNotifyingHost (0.0f); // -24 dB
        rmsOfBlocks (p, 4); // past the 10 ms fade-in
        EXPECT_NEAR (juce::Decibels::gainToDecibels (rmsOfBlocks (p, 4) / before), -24.0, 0.1);

        // 64/4096 is the normalised value for 64 samples, which the processor must then report as
        // its own latency.
        mxo::test::parameterNamed (*instance, "Latency")->setValueNotifyingHost (64.0f / 4096.0f);
        EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&] { return p.getLatencySamples() == 64; }, 10000)) << p.getLatencySamples();
    }

    slot.unload();
    // Unloading is awaited too; the latency must be back at 0 as soon as the engine is gone, with
    // no further wait.
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return slot.getCurrentEngine() == nullptr; }, 10000));
    EXPECT_EQ (p.getLatencySamples(), 0);
    p.releaseResources();
}
