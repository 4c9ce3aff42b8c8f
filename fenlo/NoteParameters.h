#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <mxo_dsp/ChainSettings.h>

#include <array>
#include <atomic>

/** The seven note-transform parameters, shared by the instrument and MIDI variants. */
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

/** Appends the note parameters, in host order, to a layout. The instrument variant shows its
    transposition with the unit "st"; the MIDI variant's parameters carry no unit. */
void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& transposeUnit = {});

/** Writes note settings into the parameters, each limited to its range (a velocity scale that is
    not finite as 1, the other fractions as 0; a division other than 4, 8, 16 or 32 as off). A
    parameter the state lacks, or whose value is already within 1e-7 of its target, is left; every
    other one is set as one change gesture. Message thread. */
void write (juce::AudioProcessorValueTreeState& state, const MidiSettings& settings);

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
