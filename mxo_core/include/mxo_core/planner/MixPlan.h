#pragma once

#include <mxo_dsp/ChainSettings.h>

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

namespace mxo
{

/** The kind of one move of a mix plan; the numbering is fixed. */
enum class MoveType : std::int32_t
{
    EqHighPass = 0,
    EqLowPass = 1,
    EqBell = 2,
    EqLowShelf = 3,
    EqHighShelf = 4,
    EqDynamicBell = 5,
    GainTrim = 6,
    GainInput = 7,
    DynCompressor = 8,
    DynTransient = 9,
    ColorSaturation = 10,
    StereoWidth = 11,
    SpaceReverb = 12,
    ModuleOff = 13,
    PluginSet = 14,
    PluginPreset = 15
};

inline constexpr int numMoveTypes = 16;

/** The wire name of a move kind ("eq.bell", "plugin.set", ...). */
juce::String toString (MoveType type);

/** The move kind of a wire name, compared exactly; nothing for any other text. */
std::optional<MoveType> moveTypeFromString (const juce::String& text);

/** The 23 setting names a move may carry ("freq_hz", "gain_db", ...), in their fixed order.
    Built once per process. */
const juce::StringArray& allMoveSettingNames();

/** The chain section a "module.off" move switches off. */
enum class ModuleKind : std::int32_t
{
    Compressor = 0,
    Transient = 1,
    Saturation = 2,
    Width = 3,
    Reverb = 4
};

/** "compressor", "transient", "saturation", "width" or "reverb". */
juce::String toString (ModuleKind module);

/** The module of one of those texts, compared exactly; nothing for any other text. */
std::optional<ModuleKind> moduleKindFromString (const juce::String& text);

/** One change of one Fenlo's chain or of one of its hosted plug-ins. */
struct Move
{
    /** One hosted-plug-in parameter a "plugin.set" move sets, by value or by choice name. */
    struct PluginSetting
    {
        juce::String parameterId;
        std::optional<double> value; // only a finite number of the input
        juce::String choice;          // empty when none

        bool operator== (const PluginSetting&) const = default;
    };

    juce::String trackId;
    MoveType type = MoveType::EqBell;
    std::map<juce::String, double> settings; // by setting name, ascending by code points
    std::optional<SaturationCharacter> character;
    std::optional<ModuleKind> module;
    juce::String pluginId;
    std::vector<PluginSetting> pluginSettings;
    juce::String preset;
    juce::String why;
    juce::String source;
    bool enabled = true; // the user can leave a move out of a proposal

    bool operator== (const Move&) const = default;
};

/** The chain section (a chainSection number) a move addresses: the compressor to reverb for their
    section moves and for "module.off" with a module, the input or output trim; nothing for the
    equaliser moves (the compiler picks their band), "module.off" without a module and plug-in moves. */
std::optional<int> sectionOf (const Move& move);

/** What the planning service proposes: an intent, its target tracks and its moves. A plain value. */
struct MixPlan
{
    juce::String intent;
    juce::StringArray targets; // Fenlo identities, each once, in first-seen order
    std::vector<Move> moves;
    double confidence = 0.0;
    juce::String explain;

    /** Reads the plan JSON into `plan`. Returns an empty text on success; else every fault found,
        one "propose_plan: ..." line each, joined by "\n", and `plan` is left untouched. */
    static juce::String parse (const juce::var& input, MixPlan& plan);

    /** The plan JSON, in its fixed key order; parse reads it back. */
    juce::var toVar() const;

    bool operator== (const MixPlan&) const = default;
};

} // namespace mxo
