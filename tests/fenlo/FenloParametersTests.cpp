/*
 * Pins down the parameter list a FenloProcessor shows its host and the mapping between those
 * parameters and the typed settings. Values go in through setNatural, as normalised host writes,
 * and come out of getPointers().read(), where choice indices have become enums or numbers and some
 * fields depend on others. fenloParams::write covers the way back, with HostSpy listening for what
 * reaches the host. The fixture builds a new processor for each test, so a test starts from
 * defaults.
 */
#include "FenloProcessor.h"

#include <gtest/gtest.h>

namespace mxo
{
namespace
{
    // Counts the gestures and value changes a write sends to the host.
    struct HostSpy : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.add (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }

        juce::Array<int> changed;
        int gestures = 0;
    };

    // Takes the value in the parameter's own units, or the index for a choice, and normalises it
    // because hosts speak in 0 to 1. A failed ASSERT_NE returns from this helper alone, so the
    // calling test runs on.
    void setNatural (FenloProcessor& p, const juce::String& id, float natural)
    {
        auto* parameter = p.getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (natural));
    }

    // Keeps the order of getParameters(), so a host index also works as an index into the result.
    // The parameters must all carry an ID for the cast to succeed.
    juce::StringArray idsOf (const juce::AudioProcessor& p)
    {
        juce::StringArray ids;
        for (auto* parameter : p.getParameters())
            ids.add (dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter)->paramID);
        return ids;
    }
} // namespace

class FenloParameters : public ::testing::Test
{
protected:
    FenloProcessor processor;
};

TEST_F (FenloParameters, LayoutHasEveryParameterInHostOrder)
{
    const auto ids = idsOf (processor);
    // One input trim, 8 bands of 7 and 30 others make 87; the instrument's 7 note parameters bring
    // it to 94.
    ASSERT_EQ (ids.size(), FenloProcessor::isInstrument ? 94 : 87);

    juce::StringArray expected { "trim_in" };
    for (int b = 1; b <= 8; ++b)
        for (auto* suffix : { "type", "freq", "gain", "q", "slope", "dyn", "thresh" })
            expected.add ("b" + juce::String (b) + "_" + suffix);
    expected.addArray ({ "comp_on", "comp_thresh", "comp_ratio", "comp_attack", "comp_release", "comp_knee", "comp_makeup",
                         "comp_mix", "trans_on", "trans_attack", "trans_sustain", "sat_on", "sat_char", "sat_drive", "sat_tone",
                         "sat_mix", "width_on", "width_amount", "width_mono", "verb_on", "verb_decay", "verb_predelay",
                         "verb_size", "verb_damping", "verb_lowcut", "verb_highcut", "verb_mix", "trim", "bypass", "state_rev" });
    if (FenloProcessor::isInstrument)
        expected.addArray ({ "transpose", "velocityScale", "velocityOffset", "velocityCompression", "velocityHumanise",
                             "quantise", "quantiseStrength" });
    // Order matters in this comparison, so moving or inserting a parameter fails even when the set
    // of IDs is right.
    EXPECT_EQ (ids, expected);

    // Bands count from 0 in code and from 1 in IDs: index 2 is b3.
    EXPECT_EQ (fenloParams::bandId (2, "freq").getParamID(), "b3_freq");
    EXPECT_EQ (fenloParams::bandId (2, "freq").getVersionHint(), 1);
    EXPECT_FALSE (processor.getParameterState().getParameter ("state_rev")->isAutomatable());
    EXPECT_TRUE (processor.getParameterState().getParameter ("b1_q")->getLabel().isEmpty());
    EXPECT_EQ (processor.getParameterState().getParameter ("comp_ratio")->getLabel(), ":1");
    EXPECT_EQ (processor.getParameterState().getParameter ("b4_freq")->getName (64), "Band 4 frequency");

    // Centred ranges put the centre at normalised 0.5.
    EXPECT_NEAR (processor.getParameterState().getParameter ("b1_freq")->convertTo0to1 (1000.0f), 0.5f, 1.0e-3f);
    EXPECT_NEAR (processor.getParameterState().getParameter ("verb_highcut")->convertTo0to1 (5000.0f), 0.5f, 1.0e-3f);

    const auto groups = processor.getParameterTree().getSubgroups (false);
    // The count is the same in both variants, so the instrument's note parameters must not bring a
    // top-level group of their own.
    ASSERT_EQ (groups.size(), 13);
    EXPECT_EQ (groups[0]->getID(), "band1");
    EXPECT_EQ (groups[0]->getName(), "Band 1");
    EXPECT_EQ (groups[9]->getName(), "Transient shaper");
}

TEST_F (FenloParameters, FreshInstanceReadsTheParameterDefaults)
{
    const auto s = processor.getPointers().read();
    const auto& band2 = s.bands[1];
    EXPECT_EQ (band2.type, BandType::Off);
    EXPECT_NEAR (band2.freqHz, 200.0f, 0.05f); // the skewed range does not round-trip exactly
    EXPECT_EQ (band2.gainDb, 0.0f);
    EXPECT_FLOAT_EQ (band2.q, 0.70710677f); // the 0.01 step shapes the text only
    EXPECT_EQ (band2.slopeDbOct, 12);
    EXPECT_NEAR (band2.thresholdDb, -30.0f, 1.0e-4f);
    EXPECT_NEAR (s.bands[7].freqHz, 12000.0f, 1.0f);
    EXPECT_FALSE (s.compressor.enabled || s.transient.enabled || s.saturation.enabled || s.width.enabled || s.reverb.enabled);
    EXPECT_NEAR (s.compressor.ratio, 3.0f, 1.0e-3f);
    EXPECT_NEAR (s.reverb.decayS, 1.6f, 1.0e-3f);
    EXPECT_NEAR (s.reverb.highCutHz, 9000.0f, 0.5f);
    EXPECT_FALSE (s.bypassed);
    EXPECT_EQ (s.width.monoBelowHz, 0.0f);
}

TEST_F (FenloParameters, ReadAppliesTheDerivedRules)
{
    // b3_dyn stays on throughout. A low shelf reads as not dynamic all the same, and switching to
    // a bell brings it back, so the rule must not overwrite the parameter.
    setNatural (processor, "b3_dyn", 1.0f);
    setNatural (processor, "b3_type", 4.0f); // Low shelf
    EXPECT_FALSE (processor.getPointers().read().bands[2].dynamic);
    setNatural (processor, "b3_type", 3.0f); // Bell
    EXPECT_TRUE (processor.getPointers().read().bands[2].dynamic);

    // Below 20 Hz the mono crossover reads as 0: 19 gives 0, while 20 passes through.
    setNatural (processor, "width_mono", 19.0f);
    EXPECT_EQ (processor.getPointers().read().width.monoBelowHz, 0.0f);
    setNatural (processor, "width_mono", 20.0f);
    EXPECT_EQ (processor.getPointers().read().width.monoBelowHz, 20.0f);

    setNatural (processor, "b5_slope", 2.0f);
    EXPECT_EQ (processor.getPointers().read().bands[4].slopeDbOct, 24);
    setNatural (processor, "sat_char", 2.0f);
    EXPECT_EQ (processor.getPointers().read().saturation.character, SaturationCharacter::Clip);
}

TEST_F (FenloParameters, WriteTouchesOnlyWhatChanged)
{
    HostSpy spy;
    processor.addListener (&spy);

    // An unedited snapshot must write nothing, although frequencies from skewed ranges come back
    // slightly off, as the 200 Hz default does.
    auto s = processor.getPointers().read();
    fenloParams::write (processor.getParameterState(), processor.getPointers(), s);
    EXPECT_EQ (spy.gestures, 0);
    EXPECT_TRUE (spy.changed.isEmpty());

    s.reverb.mixPct = 40.0f;
    fenloParams::write (processor.getParameterState(), processor.getPointers(), s);
    EXPECT_EQ (spy.gestures, 1);
    ASSERT_EQ (spy.changed.size(), 1);
    EXPECT_EQ (idsOf (processor)[spy.changed[0]], "verb_mix");
    EXPECT_NEAR (processor.getPointers().read().reverb.mixPct, 40.0f, 1.0e-4f);

    // 18 dB/oct has to be turned back into choice index 1. sanitised() must leave the other fields
    // alone, or more than three parameters would move.
    s.bands[0].slopeDbOct = 18;
    s.bands[0].type = BandType::HighPass;
    s.compressor.enabled = true;
    fenloParams::write (processor.getParameterState(), processor.getPointers(), s.sanitised());
    const auto read = processor.getPointers().read();
    EXPECT_EQ (read.bands[0].slopeDbOct, 18);
    EXPECT_EQ (processor.getParameterState().getParameter ("b1_slope")->convertFrom0to1 (processor.getParameterState().getParameter ("b1_slope")->getValue()), 1.0f);
    EXPECT_EQ (read.bands[0].type, BandType::HighPass);
    EXPECT_TRUE (read.compressor.enabled);
    // Counts on from the mix write: 1 gesture before, plus slope, type and compressor switch.
    EXPECT_EQ (spy.gestures, 4);

    // The spy is a local and dies before the fixture's processor, which must not be left pointing
    // at it.
    processor.removeListener (&spy);
}

TEST_F (FenloParameters, NoteParametersExistOnlyInTheInstrument)
{
    // Both branches compile in either variant because this is not a template, so getNotePointers()
    // has to exist in the effect too, where it returns an empty optional.
    if constexpr (! FenloProcessor::isInstrument)
    {
        for (auto* id : { "transpose", "velocityScale", "velocityOffset", "velocityCompression", "velocityHumanise", "quantise",
                          "quantiseStrength" })
            EXPECT_EQ (processor.getParameterState().getParameter (id), nullptr) << id;
        EXPECT_FALSE (processor.getNotePointers().has_value());
        return;
    }

    ASSERT_TRUE (processor.getNotePointers().has_value());
    auto m = processor.getNotePointers()->read();
    EXPECT_EQ (m.quantiseDivision, 0);
    EXPECT_NEAR (m.quantiseStrength, 0.7f, 1.0e-4f);
    EXPECT_EQ (m.velocityCentre, 90);
    EXPECT_EQ (processor.getKnownNotes(), m);

    // Quantise is a choice: index 2 comes back as division 8. The other values arrive in their own
    // units, unclamped at -24 and 64.
    setNatural (processor, "quantise", 2.0f);
    setNatural (processor, "velocityScale", 2.0f);
    setNatural (processor, "transpose", -24.0f);
    setNatural (processor, "velocityOffset", 64.0f);
    m = processor.getNotePointers()->read();
    EXPECT_EQ (m.quantiseDivision, 8);
    EXPECT_EQ (m.velocityScale, 2.0f);
    EXPECT_EQ (m.transposeSemitones, -24);
    EXPECT_EQ (m.velocityOffset, 64);
}

} // namespace mxo
