#include <mxo_core/planner/PlanCompiler.h>

#include <mxo_dsp/ChainSettingsJson.h>

#include <gtest/gtest.h>

#include <functional>

namespace mxo
{
// Failures show the settings as their JSON rather than as bytes.
void PrintTo (const ChainSettings& settings, std::ostream* os)
{
    *os << juce::JSON::toString (toVar (settings), true);
}
} // namespace mxo

using namespace mxo;

namespace
{
using Settings = std::map<juce::String, double>;
using Edit = std::function<void (ChainSettings&)>;

Move move (MoveType type, Settings settings = {}, juce::String trackId = "a")
{
    Move m;
    m.trackId = std::move (trackId);
    m.type = type;
    m.settings = std::move (settings);
    return m;
}

Move disabled (Move m)
{
    m.enabled = false;
    return m;
}

Move withModule (Move m, std::optional<ModuleKind> module)
{
    m.module = module;
    return m;
}

Move withCharacter (Move m, SaturationCharacter character)
{
    m.character = character;
    return m;
}

void setBand (ChainSettings& s, int index, BandType type, float freqHz, bool dynamic = false, Owner owner = Owner::Ai)
{
    auto& band = s.bands[(size_t) index];
    band.type = type;
    band.freqHz = freqHz;
    band.dynamic = dynamic;
    band.owner = owner;
    band.gainDb = 4.0f;
    band.q = 3.0f;
    band.thresholdDb = -10.0f;
    band.slopeDbOct = 24;
}

// The band as a move with these settings writes it.
EqBand written (BandType type, float freqHz, float gainDb = 0.0f, bool dynamic = false)
{
    EqBand band;
    band.type = type;
    band.freqHz = freqHz;
    band.gainDb = gainDb;
    band.dynamic = dynamic;
    band.owner = Owner::Ai;
    return band;
}
} // namespace

TEST (PlanCompiler, CompilesMovesOntoOneTrack)
{
    struct Case
    {
        const char* what;
        Edit current;              // track "a"'s settings; every other band Off
        std::vector<Move> moves;
        double amount;
        Edit expected;             // what the compile does to "a" (then sanitised); unset: "a" not in the changes
        juce::StringArray messages;
    };

    const auto nothing = [] (ChainSettings&) {};
    const auto bellAt1k = [] (ChainSettings& s) { setBand (s, 3, BandType::Bell, 1000.0f); };
    const auto bell = [] (double freq, double gain = 0.0) { return move (MoveType::EqBell, { { "freq_hz", freq }, { "gain_db", gain } }); };

    const Case cases[] = {
        { "plug-in and disabled moves change nothing", nothing,
          { move (MoveType::PluginSet), move (MoveType::PluginPreset), disabled (bell (100.0)) }, 1.0, {}, {} },
        { "a second bell at the same frequency takes the lowest Off band", bellAt1k, { bell (1000.0, 2.0), bell (1000.0, -3.0) }, 1.0,
          [] (ChainSettings& s)
          {
              s.bands[3] = written (BandType::Bell, 1000.0f, 2.0f);
              s.bands[0] = written (BandType::Bell, 1000.0f, -3.0f);
          },
          {} },
        { "bells an octave away and no Off band leave no band",
          [] (ChainSettings& s)
          {
              for (int i = 0; i < ChainSettings::numBands; ++i)
                  setBand (s, i, BandType::Bell, i % 2 == 0 ? 500.0f : 2000.0f);
          },
          { bell (1000.0) }, 1.0, nothing, { "No free EQ band for move 1 (the Fenlo has 8 bands)" } },
        { "the nearest band within a third of an octave wins, the lower one on a tie",
          [] (ChainSettings& s)
          {
              setBand (s, 1, BandType::Bell, 1100.0f);
              setBand (s, 2, BandType::Bell, 1010.0f);
              setBand (s, 4, BandType::Bell, 1010.0f);
              for (int i : { 0, 3, 5, 6, 7 })
                  setBand (s, i, BandType::LowShelf, 100.0f);
          },
          { bell (1000.0, 1.0), bell (1000.0, 2.0), bell (1000.0, 3.0) }, 1.0,
          [] (ChainSettings& s)
          {
              s.bands[2] = written (BandType::Bell, 1000.0f, 1.0f);
              s.bands[4] = written (BandType::Bell, 1000.0f, 2.0f);
              s.bands[1] = written (BandType::Bell, 1000.0f, 3.0f);
          },
          {} },
        { "a high-pass takes the high-pass band however far it is",
          [] (ChainSettings& s) { setBand (s, 5, BandType::HighPass, 120.0f); },
          { move (MoveType::EqHighPass, { { "freq_hz", 30.0 }, { "slope_db_oct", 17.5 } }) }, 1.0,
          [] (ChainSettings& s)
          {
              s.bands[5] = written (BandType::HighPass, 30.0f);
              s.bands[5].slopeDbOct = 18;
          },
          {} },
        { "plain and dynamic bells do not take each other's band",
          [] (ChainSettings& s)
          {
              setBand (s, 0, BandType::Bell, 1000.0f, true);
              setBand (s, 1, BandType::Bell, 1000.0f, false);
          },
          { bell (1000.0, 1.0), move (MoveType::EqDynamicBell, { { "freq_hz", 1000.0 }, { "threshold_db", -20.0 } }) }, 1.0,
          [] (ChainSettings& s)
          {
              s.bands[1] = written (BandType::Bell, 1000.0f, 1.0f);
              s.bands[0] = written (BandType::Bell, 1000.0f, 0.0f, true);
              s.bands[0].thresholdDb = -20.0f;
          },
          {} },
        { "a band the user set is passed over and keeps its values",
          [] (ChainSettings& s) { setBand (s, 0, BandType::LowShelf, 200.0f, false, Owner::User); },
          { move (MoveType::EqLowShelf, { { "freq_hz", 200.0 }, { "gain_db", 30.0 }, { "q", 2.0 } }) }, 1.0,
          [] (ChainSettings& s)
          {
              s.bands[1] = written (BandType::LowShelf, 200.0f, 18.0f);
              s.bands[1].q = 2.0f;
          },
          {} },
        { "a band is written whole: what the move lacks takes its default", bellAt1k, { bell (1000.0, 2.0) }, 0.5,
          [] (ChainSettings& s) { s.bands[3] = written (BandType::Bell, 1000.0f, 1.0f); }, {} },
        { "ratio and make-up at half the amount", nothing,
          { move (MoveType::DynCompressor, { { "ratio", 4.0 }, { "makeup_db", 6.0 }, { "mix_pct", 50.0 }, { "freq_hz", 90.0 } }) }, 0.5,
          [] (ChainSettings& s)
          {
              s.compressor.enabled = true;
              s.compressor.ratio = 2.5f;
              s.compressor.makeupDb = 3.0f;
              s.compressor.mixPct = 50.0f;
          },
          {} },
        { "ratio and make-up at one and a half", nothing, { move (MoveType::DynCompressor, { { "ratio", 4.0 }, { "makeup_db", 6.0 } }) }, 1.5,
          [] (ChainSettings& s)
          {
              s.compressor.enabled = true;
              s.compressor.ratio = 5.5f;
              s.compressor.makeupDb = 9.0f;
          },
          {} },
        { "width scales around 100 percent", nothing,
          { move (MoveType::StereoWidth, { { "width_pct", 150.0 }, { "mono_below_hz", 120.0 } }) }, 1.5,
          [] (ChainSettings& s)
          {
              s.width.enabled = true;
              s.width.widthPct = 175.0f;
              s.width.monoBelowHz = 120.0f;
          },
          {} },
        { "narrowing scales too", nothing, { move (MoveType::StereoWidth, { { "width_pct", 50.0 } }) }, 1.5,
          [] (ChainSettings& s)
          {
              s.width.enabled = true;
              s.width.widthPct = 25.0f;
          },
          {} },
        { "trims: none given is 0 dB, beyond the limit is limited",
          [] (ChainSettings& s)
          {
              s.trimDb = 5.0f;
              s.inputTrimDb = 2.0f;
          },
          { move (MoveType::GainTrim), move (MoveType::GainInput, { { "gain_db", -30.0 } }) }, 1.0,
          [] (ChainSettings& s)
          {
              s.trimDb = 0.0f;
              s.inputTrimDb = -24.0f;
          },
          {} },
        { "sections and trims the user set are left alone",
          [] (ChainSettings& s)
          {
              s.reverb.enabled = true;
              s.reverb.owner = Owner::User;
              s.trimOwner = Owner::User;
              s.inputTrimOwner = Owner::User;
              s.saturation.owner = Owner::User;
          },
          { withModule (move (MoveType::ModuleOff), ModuleKind::Reverb), move (MoveType::GainTrim, { { "gain_db", 1.0 } }),
            move (MoveType::GainInput), withCharacter (move (MoveType::ColorSaturation, { { "drive_db", 3.0 } }), SaturationCharacter::Clip) },
          1.0, nothing,
          { "Move 1: the reverb was set by hand", "Move 2: the output trim was set by hand", "Move 3: the input trim was set by hand",
            "Move 4: the saturation was set by hand" } },
        { "a module switched off keeps its values; one without a module is skipped",
          [] (ChainSettings& s)
          {
              s.transient = { true, 40.0f, 10.0f, Owner::Ai };
          },
          { withModule (move (MoveType::ModuleOff), ModuleKind::Transient), withModule (move (MoveType::ModuleOff), std::nullopt) }, 1.0,
          [] (ChainSettings& s) { s.transient.enabled = false; }, { "Move 2 names no processor" } },
        { "moves are counted with the disabled and plug-in ones", nothing,
          { disabled (bell (100.0)), move (MoveType::PluginSet), move (MoveType::GainTrim, {}, "elsewhere"),
            withCharacter (move (MoveType::ColorSaturation, { { "drive_db", 30.0 }, { "tone_pct", 10.0 } }), SaturationCharacter::Clip),
            move (MoveType::SpaceReverb, { { "mix_pct", 40.0 }, { "decay_s", 3.0 }, { "low_cut_hz", 90.0 } }),
            move (MoveType::DynTransient, { { "attack_pct", -80.0 }, { "sustain_pct", 20.0 } }) },
          1.5,
          [] (ChainSettings& s)
          {
              s.saturation.enabled = true;
              s.saturation.character = SaturationCharacter::Clip;
              s.saturation.driveDb = 36.0f;
              s.saturation.tonePct = 10.0f;
              s.reverb.enabled = true;
              s.reverb.mixPct = 60.0f;
              s.reverb.decayS = 3.0f;
              s.reverb.lowCutHz = 90.0f;
              s.transient.enabled = true;
              s.transient.attackPct = -100.0f;
              s.transient.sustainPct = 30.0f;
          },
          { "Move 3 targets an unknown track" } },
        { "values beyond their ranges come out sanitised", nothing,
          { move (MoveType::EqBell, { { "freq_hz", 1.0e9 }, { "q", 1.0e300 } }), move (MoveType::SpaceReverb, { { "decay_s", -5.0 } }) },
          1.0,
          [] (ChainSettings& s)
          {
              s.bands[0] = written (BandType::Bell, 1.0e9f);
              s.bands[0].q = std::numeric_limits<float>::infinity(); // the sanitiser below gives the default
              s.reverb.enabled = true;
              s.reverb.decayS = -5.0f;
          },
          {} },
    };

    for (const auto& c : cases)
    {
        ChainSettings a;
        c.current (a);
        const std::map<juce::String, ChainSettings> current { { "a", a }, { "b", ChainSettings {} } };

        MixPlan plan;
        plan.moves = c.moves;
        const auto result = PlanCompiler::compile (plan, current, c.amount);

        EXPECT_EQ (result.messages, c.messages) << c.what;
        if (! c.expected)
        {
            EXPECT_TRUE (result.changes.empty()) << c.what;
            continue;
        }
        auto expected = a;
        c.expected (expected);
        ASSERT_EQ (result.changes.size(), 1u) << c.what;
        EXPECT_EQ (result.changes[0].trackId, "a") << c.what;
        EXPECT_EQ (result.changes[0].before, a) << c.what;
        EXPECT_EQ (result.changes[0].after, expected.sanitised()) << c.what;
    }
}

TEST (PlanCompiler, ChangesComeInTrackOrderAndKeepTracksWhoseMovesWereSkipped)
{
    ChainSettings handSet;
    handSet.compressor.owner = Owner::User;
    const std::map<juce::String, ChainSettings> current { { "a", handSet }, { "b", {} }, { "c", {} } };

    MixPlan plan;
    plan.moves = { move (MoveType::GainTrim, { { "gain_db", -2.0 } }, "c"), move (MoveType::DynCompressor, { { "ratio", 2.0 } }, "a"),
                   move (MoveType::GainTrim, { { "gain_db", 1.0 } }, "b"), move (MoveType::GainTrim, { { "gain_db", -1.0 } }, "c") };
    const auto result = PlanCompiler::compile (plan, current, 1.0);

    ASSERT_EQ (result.changes.size(), 3u);
    EXPECT_EQ (result.changes[0].trackId, "a");
    EXPECT_EQ (result.changes[0].after, handSet.sanitised());
    EXPECT_EQ (result.changes[1].trackId, "b");
    EXPECT_EQ (result.changes[1].after.trimDb, 1.0f);
    EXPECT_EQ (result.changes[2].trackId, "c");
    EXPECT_EQ (result.changes[2].after.trimDb, -1.0f); // the later move on the same trim wins
    EXPECT_EQ (result.messages, juce::StringArray ("Move 2: the compressor was set by hand"));
}

TEST (PlanCompiler, EffectiveSettingsScaleOnlyWhatTheKindScales)
{
    struct Case
    {
        MoveType type;
        Settings settings;
        double amount;
        Settings expected;
    };

    const Case cases[] = {
        { MoveType::EqBell, { { "gain_db", 16.0 }, { "freq_hz", 100.0 }, { "q", 2.0 } }, 1.5,
          { { "gain_db", 18.0 }, { "freq_hz", 100.0 }, { "q", 2.0 } } },
        { MoveType::GainInput, { { "gain_db", 10.0 } }, 1.5, { { "gain_db", 12.0 } } },
        { MoveType::DynCompressor, { { "ratio", 1.2 }, { "mix_pct", 50.0 }, { "threshold_db", -20.0 } }, 0.5,
          { { "ratio", 1.1 }, { "mix_pct", 50.0 }, { "threshold_db", -20.0 } } },
        { MoveType::ColorSaturation, { { "drive_db", 8.0 }, { "mix_pct", 60.0 } }, 0.5, { { "drive_db", 4.0 }, { "mix_pct", 60.0 } } },
        { MoveType::SpaceReverb, { { "mix_pct", 30.0 }, { "decay_s", 2.0 } }, 0.5, { { "mix_pct", 15.0 }, { "decay_s", 2.0 } } },
        { MoveType::DynTransient, { { "sustain_pct", 90.0 } }, 1.5, { { "sustain_pct", 100.0 } } },
        { MoveType::StereoWidth, { { "width_pct", 180.0 } }, 1.5, { { "width_pct", 200.0 } } },
        { MoveType::ModuleOff, { { "gain_db", 6.0 } }, 0.5, { { "gain_db", 6.0 } } },
        { MoveType::PluginSet, { { "mix_pct", 30.0 } }, 0.5, { { "mix_pct", 30.0 } } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PlanCompiler::effectiveSettings (move (c.type, c.settings), c.amount), c.expected) << toString (c.type);

    EXPECT_EQ (valueOf ({ { "q", 2.5 } }, "q", 1.0f), 2.5f);
    EXPECT_EQ (valueOf ({ { "q", 1.0e300 } }, "q", 1.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ (valueOf ({}, "q", 1.0f), 1.0f);
}
