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
        s.bands[i] = { types[i], 40.0f * (float) (i + 1) * 1.37f, -3.3f + (float) i, 1.1f, 18, i == 3, -24.5f, mxo::Owner::User };
    s.compressor = { true, -21.5f, 4.2f, 7.5f, 140.0f, 5.0f, 2.5f, 90.0f, mxo::Owner::Ai };
    s.transient = { true, 25.0f, -10.0f, mxo::Owner::User };
    s.saturation = { true, mxo::SaturationCharacter::Tube, 9.0f, 12.0f, 60.0f, mxo::Owner::Ai };
    s.width = { true, 130.0f, 120.0f, mxo::Owner::Ai };
    s.reverb = { true, 2.4f, 18.0f, 60.0f, 40.0f, 180.0f, 8000.0f, 12.0f, mxo::Owner::User };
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
