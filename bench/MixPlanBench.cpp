// A plan of 8 moves on each of 64 tracks, read from its text and compiled at amount 1, against
// JUCE's parser reading the same text. Both run on the host's message thread.
#include <mxo_core/planner/MixPlan.h>
#include <mxo_core/planner/PlanCompiler.h>

#include <benchmark/benchmark.h>

namespace
{
constexpr int numTracks = 64;

juce::String trackId (int track)
{
    return "3f2b8c1e-9d4a-4e7b-a6c5-" + juce::String::toHexString (0x100000000000LL + track);
}

mxo::Move moveOf (int track, mxo::MoveType type, std::map<juce::String, double> settings)
{
    mxo::Move move;
    move.trackId = trackId (track);
    move.type = type;
    move.settings = std::move (settings);
    move.why = "Clears room for the vocal around its presence band";
    move.source = "practice:vocal-presence";
    return move;
}

juce::String planText()
{
    mxo::MixPlan plan;
    plan.intent = "Balance the mix around the lead vocal";
    plan.explain = "Cuts where tracks mask the vocal, gentle compression and a shared room.";
    plan.confidence = 0.8;
    for (int t = 0; t < numTracks; ++t)
    {
        using mxo::MoveType;
        plan.targets.add (trackId (t));
        plan.moves.push_back (moveOf (t, MoveType::EqHighPass, { { "freq_hz", 80.0 }, { "slope_db_oct", 18.0 } }));
        plan.moves.push_back (moveOf (t, MoveType::EqBell, { { "freq_hz", 350.0 }, { "gain_db", -3.0 }, { "q", 1.4 } }));
        plan.moves.push_back (moveOf (t, MoveType::EqBell, { { "freq_hz", 3000.0 }, { "gain_db", -2.0 }, { "q", 2.0 } }));
        plan.moves.push_back (moveOf (t, MoveType::EqHighShelf, { { "freq_hz", 10000.0 }, { "gain_db", 1.5 } }));
        plan.moves.push_back (moveOf (t, MoveType::DynCompressor,
                                      { { "threshold_db", -18.0 }, { "ratio", 3.0 }, { "attack_ms", 10.0 }, { "release_ms", 120.0 } }));
        plan.moves.push_back (moveOf (t, MoveType::ColorSaturation, { { "drive_db", 4.0 }, { "mix_pct", 50.0 } }));
        plan.moves.push_back (moveOf (t, MoveType::SpaceReverb, { { "mix_pct", 12.0 }, { "decay_s", 1.8 } }));
        plan.moves.push_back (moveOf (t, MoveType::GainTrim, { { "gain_db", -1.0 } }));
    }
    return juce::JSON::toString (plan.toVar(), true);
}

std::map<juce::String, mxo::ChainSettings> currentSettings()
{
    std::map<juce::String, mxo::ChainSettings> current;
    for (int t = 0; t < numTracks; ++t)
        current[trackId (t)] = {};
    return current;
}

void MixPlan_Reference (benchmark::State& state)
{
    const auto text = planText();
    for (auto _ : state)
    {
        juce::var parsed;
        benchmark::DoNotOptimize (juce::JSON::parse (text, parsed).wasOk());
        benchmark::DoNotOptimize (parsed);
    }
}

void MixPlan_ParseAndCompile (benchmark::State& state)
{
    const auto text = planText();
    const auto current = currentSettings();
    for (auto _ : state)
    {
        juce::var parsed;
        juce::JSON::parse (text, parsed);
        mxo::MixPlan plan;
        const auto error = mxo::MixPlan::parse (parsed, plan);
        if (error.isNotEmpty())
        {
            state.SkipWithError (error.toRawUTF8());
            break;
        }
        auto result = mxo::PlanCompiler::compile (plan, current, 1.0);
        benchmark::DoNotOptimize (result);
    }
}

// The plan reader alone, on the parsed text.
void MixPlan_Parse (benchmark::State& state)
{
    juce::var parsed;
    juce::JSON::parse (planText(), parsed);
    for (auto _ : state)
    {
        mxo::MixPlan plan;
        benchmark::DoNotOptimize (mxo::MixPlan::parse (parsed, plan));
        benchmark::DoNotOptimize (plan);
    }
}

// The compiler alone, on the read plan.
void MixPlan_Compile (benchmark::State& state)
{
    juce::var parsed;
    juce::JSON::parse (planText(), parsed);
    mxo::MixPlan plan;
    mxo::MixPlan::parse (parsed, plan);
    const auto current = currentSettings();
    for (auto _ : state)
    {
        auto result = mxo::PlanCompiler::compile (plan, current, 1.0);
        benchmark::DoNotOptimize (result);
    }
}
} // namespace

BENCHMARK (MixPlan_Reference)->Name ("MixPlan/Reference")->Unit (benchmark::kMicrosecond);
BENCHMARK (MixPlan_Parse)->Name ("MixPlan/Read")->Unit (benchmark::kMicrosecond);
BENCHMARK (MixPlan_Compile)->Name ("MixPlan/Compile")->Unit (benchmark::kMicrosecond);
BENCHMARK (MixPlan_ParseAndCompile)->Name ("MixPlan/ParseAndCompile")->Unit (benchmark::kMicrosecond);
