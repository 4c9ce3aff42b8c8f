#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <mxo_dsp/ChainFields.h>

#include <array>
#include <atomic>

/** The host parameters of one Fenlo chain: one per chain setting, the bypass switch and the
    hidden "state_rev" that signals hosted-plug-in edits to the host. */
namespace mxo::fenloParams
{

extern const juce::ParameterID bypassId;
extern const juce::ParameterID stateRevisionId;

extern const juce::StringArray typeChoices;
extern const juce::StringArray slopeChoices;
extern const juce::StringArray characterChoices;
inline constexpr std::array<float, 8> defaultFrequencies { 80.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 12000.0f };

/** "b<n>_<suffix>" for the 0-based band index, version hint 1. */
juce::ParameterID bandId (int bandIndex, const char* suffix);

/** The parameter of a float field, in the given band for a band field. */
juce::ParameterID idOf (const ChainField& field, int bandIndex);

/** The chain's parameters in host order (87 of them). */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

/** Non-owning pointers to the raw values of the 86 chain parameters (state_rev excluded).
    Valid while the parameter tree lives. */
class Pointers
{
public:
    Pointers() = default;
    explicit Pointers (juce::AudioProcessorValueTreeState& state);

    /** The current parameter values as chain settings, every owner Ai. No locks, no allocation:
        any thread. */
    ChainSettings read() const noexcept;

private:
    using Raw = std::atomic<float>*;

    std::array<Raw, chainValueCount> values {}; // in the order of forEachChainValue
    std::array<Raw, ChainSettings::numBands> type {}, slope {}, dynamic {};
    std::array<Raw, std::size (chainModules)> on {};
    Raw character = nullptr, bypass = nullptr;
};

/** Writes the settings into the parameters in a fixed order, each change inside its own host
    gesture; values within 1e-7 (normalised) of the current one are skipped. Message thread. */
void write (juce::AudioProcessorValueTreeState& state, const Pointers& pointers, const ChainSettings& settings);

/** Writes one parameter from its natural value inside its own gesture; skipped when the
    normalised value moves by less than 1e-7. */
void writeNatural (juce::AudioProcessorValueTreeState& state, const juce::ParameterID& id, float natural);

} // namespace mxo::fenloParams
