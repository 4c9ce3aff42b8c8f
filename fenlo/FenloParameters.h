#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <mxo_dsp/ChainSettings.h>

#include <array>
#include <atomic>

/** The host parameters of one Fenlo chain: one per chain setting, the bypass switch and the
    hidden "state_rev" that signals hosted-plug-in edits to the host. */
namespace mxo::fenloParams
{

extern const juce::ParameterID inputTrimId;
extern const juce::ParameterID trimId;
extern const juce::ParameterID bypassId;
extern const juce::ParameterID stateRevisionId;

namespace compressor
{
    extern const juce::ParameterID on, threshold, ratio, attack, release, knee, makeup, mix;
}
namespace transient
{
    extern const juce::ParameterID on, attack, sustain;
}
namespace saturation
{
    extern const juce::ParameterID on, character, drive, tone, mix;
}
namespace width
{
    extern const juce::ParameterID on, amount, monoBelow;
}
namespace reverb
{
    extern const juce::ParameterID on, decay, predelay, size, damping, lowCut, highCut, mix;
}

extern const juce::StringArray typeChoices;
extern const juce::StringArray slopeChoices;
extern const juce::StringArray characterChoices;
inline constexpr std::array<float, 8> defaultFrequencies { 80.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 12000.0f };

/** "b<n>_<suffix>" for the 0-based band index, version hint 1. */
juce::ParameterID bandId (int bandIndex, const char* suffix);

/** The chain's parameters in host order (87 of them). */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

/** Non-owning pointers to the raw values of the 86 chain parameters (state_rev excluded).
    Valid while the parameter tree lives. */
struct Pointers
{
    using Raw = std::atomic<float>*;

    std::array<Raw, 8> type {}, freq {}, gain {}, q {}, slope {}, dyn {}, thresh {};
    Raw inputTrim = nullptr, trim = nullptr, bypass = nullptr;
    Raw compOn = nullptr, compThreshold = nullptr, compRatio = nullptr, compAttack = nullptr, compRelease = nullptr,
        compKnee = nullptr, compMakeup = nullptr, compMix = nullptr;
    Raw transOn = nullptr, transAttack = nullptr, transSustain = nullptr;
    Raw satOn = nullptr, satCharacter = nullptr, satDrive = nullptr, satTone = nullptr, satMix = nullptr;
    Raw widthOn = nullptr, widthAmount = nullptr, widthMonoBelow = nullptr;
    Raw verbOn = nullptr, verbDecay = nullptr, verbPredelay = nullptr, verbSize = nullptr, verbDamping = nullptr,
        verbLowCut = nullptr, verbHighCut = nullptr, verbMix = nullptr;

    Pointers() = default;
    explicit Pointers (juce::AudioProcessorValueTreeState& state);

    /** The current parameter values as chain settings, every owner Ai. No locks, no allocation:
        any thread. */
    ChainSettings read() const noexcept;
};

/** Writes the settings into the parameters in a fixed order, each change inside its own host
    gesture; values within 1e-7 (normalised) of the current one are skipped. Message thread. */
void write (juce::AudioProcessorValueTreeState& state, const Pointers& pointers, const ChainSettings& settings);

/** Writes one parameter from its natural value inside its own gesture; skipped when the
    normalised value moves by less than 1e-7. */
void writeNatural (juce::AudioProcessorValueTreeState& state, const juce::ParameterID& id, float natural);

} // namespace mxo::fenloParams
