// Chain settings JSON of a full record, written to text and read back, against JUCE's own
// JSON writer and parser on the same object.
#include <mxo_dsp/ChainSettingsJson.h>

#include <benchmark/benchmark.h>

namespace
{
mxo::ChainSettings fullRecord()
{
    mxo::ChainSettings s;
    const mxo::BandType types[] = { mxo::BandType::HighPass, mxo::BandType::LowShelf, mxo::BandType::Bell, mxo::BandType::Bell,
                                    mxo::BandType::Bell, mxo::BandType::Bell, mxo::BandType::HighShelf, mxo::BandType::LowPass };
    for (size_t i = 0; i < s.bands.size(); ++i)
        s.bands[i] = { .type = types[i], .freqHz = 40.0f * (float) (i + 1) * 1.37f, .gainDb = -3.3f + (float) i, .q = 1.1f,
                       .slopeDbOct = 18, .dynamic = i == 3, .thresholdDb = -24.5f, .owner = mxo::Owner::User };
    s.compressor = { .enabled = true, .thresholdDb = -21.5f, .ratio = 4.2f, .attackMs = 7.5f, .releaseMs = 140.0f, .kneeDb = 5.0f,
                     .makeupDb = 2.5f, .mixPct = 90.0f, .owner = mxo::Owner::Ai };
    s.transient = { .enabled = true, .attackPct = 25.0f, .sustainPct = -10.0f, .owner = mxo::Owner::User };
    s.saturation = { .enabled = true, .character = mxo::SaturationCharacter::Tube, .driveDb = 9.0f, .tonePct = 12.0f,
                     .mixPct = 60.0f, .owner = mxo::Owner::Ai };
    s.width = { .enabled = true, .widthPct = 130.0f, .monoBelowHz = 120.0f, .owner = mxo::Owner::Ai };
    s.reverb = { .enabled = true, .decayS = 2.4f, .predelayMs = 18.0f, .sizePct = 60.0f, .dampingPct = 40.0f, .lowCutHz = 180.0f,
                 .highCutHz = 8000.0f, .mixPct = 12.0f, .owner = mxo::Owner::User };
    s.inputTrimDb = -2.0f;
    s.trimDb = 1.5f;
    return s.sanitised();
}

void ChainSettingsJson_Mixora (benchmark::State& state)
{
    const auto settings = fullRecord();
    for (auto _ : state)
    {
        const auto text = juce::JSON::toString (mxo::toVar (settings), true);
        juce::var parsed;
        juce::JSON::parse (text, parsed);
        mxo::ChainSettings read;
        benchmark::DoNotOptimize (mxo::fromVar (parsed, read).wasOk());
        benchmark::DoNotOptimize (read);
    }
}

void ChainSettingsJson_Reference (benchmark::State& state)
{
    const auto object = mxo::toVar (fullRecord());
    for (auto _ : state)
    {
        const auto text = juce::JSON::toString (object, true);
        juce::var parsed;
        benchmark::DoNotOptimize (juce::JSON::parse (text, parsed).wasOk());
        benchmark::DoNotOptimize (parsed);
    }
}
} // namespace

BENCHMARK (ChainSettingsJson_Reference)->Name ("ChainSettingsJson/Reference");
BENCHMARK (ChainSettingsJson_Mixora)->Name ("ChainSettingsJson/WriteAndRead");
