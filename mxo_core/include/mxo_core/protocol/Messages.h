#pragma once

#include <mxo_core/protocol/Protocol.h>
#include <mxo_core/support/TransportKind.h>
#include <mxo_dsp/ChainSettings.h>

#include <optional>
#include <vector>

namespace mxo
{

/** Who caused a reported change: the Vorta (an apply) or the user by hand. */
enum class ChangeOrigin : int
{
    Vorta = 0,
    User = 1
};

/** One hosted plug-in to change, as "applyPlugins" carries it. */
struct PluginChange
{
    /** One parameter of the hosted plug-in, with its normalised value. */
    struct Parameter
    {
        std::int32_t index = 0;
        float value = 0.0f;

        bool operator== (const Parameter&) const noexcept = default;
    };

    juce::String pluginId;
    std::vector<Parameter> parameters;
    juce::String preset;         // empty: no preset to load
    juce::String restoreStateOf; // empty: no earlier state to restore

    bool operator== (const PluginChange&) const = default;
};

} // namespace mxo

namespace mxo::protocol
{

/** The plug-in kinds that "hello" names: 0 "audio", 1 "midi", 2 "instrument". */
namespace pluginKind
{
    inline constexpr int audio = 0;
    inline constexpr int midi = 1;
    inline constexpr int instrument = 2;
} // namespace pluginKind

/** The kind a Fenlo is; the hello and the Vorta's records carry it as the integers above. */
enum class PluginKind
{
    audio = pluginKind::audio,
    midi = pluginKind::midi,
    instrument = pluginKind::instrument
};

/** The Fenlo's introduction, the first message on a new endpoint. */
struct Hello
{
    juce::String fenloId;
    juce::String vortaId; // the Vorta the hello is addressed to
    int kind = pluginKind::audio;
    juce::String trackName;
    juce::String label;
    juce::String role;
    juce::String pluginVersion;
    int pid = 0;
    TransportKind transport = TransportKind::socket;
    juce::String secret; // the addressed Vorta's announcement secret: proof the Fenlo may read it
    // Random for the life of one Fenlo instance and never saved: a copied project's instances
    // share a fenloId, never this. Empty when the hello had none, as older Fenlos send none. (The
    // braces let initialisers written without the member leave it out without a warning.)
    juce::String instanceToken {};

    bool operator== (const Hello&) const = default;
};

/** The Vorta's answer to an accepted hello. */
struct Welcome
{
    juce::String vortaId;
    juce::String hostName;

    bool operator== (const Welcome&) const = default;
};

/** The names of a Fenlo's track. */
struct TrackInfo
{
    juce::String trackName;
    juce::String label;
    juce::String role;

    bool operator== (const TrackInfo&) const = default;
};

/** The settings that "apply" and "state" carry; at least one part is present after a read. */
struct FenloSettings
{
    std::optional<ChainSettings> chain;
    std::optional<MidiSettings> midi;

    bool operator== (const FenloSettings&) const = default;
};

/** A "state" report: the Fenlo's current settings and what caused them. */
struct StateReport
{
    ChangeOrigin origin = ChangeOrigin::User;
    juce::String requestId; // the apply it answers; empty for hand edits
    bool auditioning = false;
    FenloSettings settings;

    bool operator== (const StateReport&) const = default;
};

/** An "apply" command: new settings to apply or to audition. */
struct Apply
{
    juce::String requestId; // never empty in a valid command
    bool audition = false;
    juce::String label;
    FenloSettings settings;

    bool operator== (const Apply&) const = default;
};

/** An "applyPlugins" command: changes of hosted plug-ins. */
struct PluginApply
{
    juce::String requestId; // never empty in a valid command
    std::vector<PluginChange> changes;
    bool audition = false;
    juce::String label;

    bool operator== (const PluginApply&) const = default;
};

/** Number of display levels a "spectrum" message carries. */
inline constexpr int spectrumLevelCount = 128;

/** The "midi" object: integers as JSON integers, the float fields widened without rounding. */
juce::var toVar (const MidiSettings& settings);

/** Reads a "midi" object: absent members take their defaults, every value is limited to its
    range. Fails only when the value is not an object; `out` is then untouched. */
juce::Result fromVar (const juce::var& json, MidiSettings& out);

/** Reads "chain" and/or "midi" of an "apply" or "state" message, the chain by the chain
    reader. The first failure is the result; `out` is written only on success. */
juce::Result parseSettings (const juce::var& message, FenloSettings& out);

/** "hello": "protocol" 3, the hello's texts, its kind and transport as texts, "secret", then
    "type", then "instanceToken" when there is one. */
juce::var makeHello (const Hello& hello);

/** Reads a "hello": fails on another protocol version or on a malformed identity (either id
    must pass strictIdentity; both are kept in lower case), kind or transport. The optional
    "instanceToken" is kept only when it passes strictIdentity (in lower case) and otherwise reads
    as none, as from a Fenlo that sends no token. Whom the hello addresses and whether its secret
    is right are the receiver's checks. */
juce::Result parseHello (const juce::var& message, Hello& out);

/** "welcome": "protocol" 3, "vortaId", "hostName", then "type". */
juce::var makeWelcome (const Welcome& welcome);

/** Reads a "welcome"; fails on another protocol version. */
juce::Result parseWelcome (const juce::var& message, Welcome& out);

/** "track": "trackName", "label", "role", then "type". */
juce::var makeTrack (const TrackInfo& track);
juce::Result parseTrack (const juce::var& message, TrackInfo& out);

/** "state": "origin", "requestId", "auditioning", "type", then "chain" and/or "midi". */
juce::var makeState (const StateReport& report);

/** Reads a "state": any origin other than "vorta" is the user's; the settings as parseSettings. */
juce::Result parseState (const juce::var& message, StateReport& out);

/** Reads the body of an "analysis" message with the snapshot reader. */
juce::Result parseAnalysis (const juce::var& message, AnalysisSnapshot& out);

/** "spectrum": "levelsDb", each level rounded to 0.1 dB (halves away from zero), then "type". */
juce::var makeSpectrum (const std::vector<float>& levelsDb);

/** Reads exactly 128 levels; on any failure `levels` keeps its content. */
juce::Result parseSpectrum (const juce::var& message, std::vector<float>& levels);

/** "subscribeSpectrum": "enabled", then "type". */
juce::var makeSubscribeSpectrum (bool enabled);
juce::Result parseSubscribeSpectrum (const juce::var& message, bool& enabled);

/** "apply": "requestId", "audition", "label", "type", then "chain" and/or "midi". */
juce::var makeApply (const Apply& apply);

/** Reads an "apply": a request identifier is required, the settings as parseSettings. */
juce::Result parseApply (const juce::var& message, Apply& out);

/** "applyPlugins": "requestId", "changes", "audition", "label", then "type". */
juce::var makePluginApply (const PluginApply& apply);

/** Reads an "applyPlugins": a request identifier is required; parameters with a negative
    index are dropped. */
juce::Result parsePluginApply (const juce::var& message, PluginApply& out);

/** "endAudition": "requestId", then "type". */
juce::var makeEndAudition (const juce::String& requestId);

/** Reads an "endAudition"; an absent request identifier reads as the empty text. */
juce::Result parseEndAudition (const juce::var& message, juce::String& requestId);

} // namespace mxo::protocol
