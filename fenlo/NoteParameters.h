#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <mxo_dsp/ChainSettings.h>

#include <array>
#include <atomic>

/** The seven note-transform parameters of the instrument variant. */
namespace mxo::noteParams
{

extern const juce::ParameterID transposeId;
extern const juce::ParameterID velocityScaleId;
extern const juce::ParameterID velocityOffsetId;
extern const juce::ParameterID velocityCompressionId;
extern const juce::ParameterID velocityHumaniseId;
extern const juce::ParameterID quantiseId;
extern const juce::ParameterID quantiseStrengthId;

extern const juce::StringArray quantiseChoices;
inline constexpr std::array<int, 5> quantiseDivisions { 0, 4, 8, 16, 32 };

/** Appends the note parameters, in host order, to a layout. */
void addTo (juce::AudioProcessorValueTreeState::ParameterLayout& layout);

/** Raw value pointers of the note parameters, in host order. */
struct Pointers
{
    using Raw = std::atomic<float>*;

    Raw transpose = nullptr, velocityScale = nullptr, velocityOffset = nullptr, velocityCompression = nullptr,
        velocityHumanise = nullptr, quantise = nullptr, quantiseStrength = nullptr;

    Pointers() = default;
    explicit Pointers (juce::AudioProcessorValueTreeState& state);

    /** The note settings, limited to their ranges. Any thread. */
    MidiSettings read() const noexcept;
};

} // namespace mxo::noteParams
