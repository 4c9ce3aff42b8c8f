#include <mxo_core/protocol/Messages.h>

#include <mxo_core/support/Identity.h>

#include <mxo_dsp/ChainSettingsJson.h>
#include <mxo_dsp/VarNumbers.h>

#include <cmath>

namespace mxo::protocol
{
namespace
{
    using detail::hasMember;

    // Texts indexed by plug-in kind.
    constexpr const char* kindTexts[] = { "audio", "midi", "instrument" };

    juce::String kindText (int kind)
    {
        return kindTexts[kind == pluginKind::midi || kind == pluginKind::instrument ? kind : pluginKind::audio];
    }

    std::optional<int> kindFromText (const juce::String& text)
    {
        for (int i = 0; i < (int) std::size (kindTexts); ++i)
            if (text == kindTexts[i])
                return i;

        return std::nullopt;
    }

    juce::String textOf (const juce::var& message, const juce::Identifier& key)
    {
        return message[key].toString();
    }

    using detail::int32Or;

    bool boolOf (const juce::var& object, const juce::Identifier& key)
    {
        return detail::boolOr (object, key, false);
    }

    juce::Result checkProtocol (const juce::var& message)
    {
        if (int32Or (message, "protocol", 0) != protocolVersion)
            return juce::Result::fail ("Unsupported protocol version " + textOf (message, "protocol"));
        return juce::Result::ok();
    }

    // Adds "chain" and "midi" after "type", as "apply" and "state" carry them.
    juce::var withSettings (juce::var message, const FenloSettings& settings)
    {
        auto* object = message.getDynamicObject();
        if (settings.chain)
            object->setProperty ("chain", mxo::toVar (*settings.chain));
        if (settings.midi)
            object->setProperty ("midi", toVar (*settings.midi));
        return message;
    }

    // A float that the note transform can use: the fallback when not finite, else limited.
    float limitedOr (const juce::var& object, const juce::Identifier& key, float fallback, float low, float high)
    {
        const auto value = detail::floatOr (object, key, fallback);
        return std::isfinite (value) ? juce::jlimit (low, high, value) : fallback;
    }

    juce::var changeToVar (const PluginChange& change)
    {
        juce::Array<juce::var> parameters;
        for (const auto& p : change.parameters)
            parameters.add (objectOf ({ { "index", p.index }, { "value", static_cast<double> (p.value) } }));

        return objectOf ({ { "pluginId", change.pluginId },
                           { "parameters", parameters },
                           { "preset", change.preset },
                           { "restoreStateOf", change.restoreStateOf } });
    }

    // The members "apply" and "applyPlugins" share; a command without a request id is refused.
    template <typename Command>
    juce::Result readCommand (const juce::var& message, const char* type, Command& command)
    {
        if (auto result = expectType (message, type); result.failed())
            return result;

        command.requestId = textOf (message, "requestId");
        command.audition = boolOf (message, "audition");
        command.label = textOf (message, "label");
        if (command.requestId.isEmpty())
            return juce::Result::fail (juce::String (type) + " needs a requestId");
        return juce::Result::ok();
    }

    PluginChange changeFromVar (const juce::var& json)
    {
        PluginChange change;
        if (! detail::isJsonObject (json))
            return change;

        change.pluginId = textOf (json, "pluginId");
        change.preset = textOf (json, "preset");
        change.restoreStateOf = textOf (json, "restoreStateOf");

        if (const auto* parameters = json["parameters"].getArray())
            for (const auto& p : *parameters)
                if (const auto index = int32Or (p, "index", 0); index >= 0)
                    change.parameters.push_back ({ index, detail::floatOr (p, "value", 0.0f) });

        return change;
    }
} // namespace

juce::var toVar (const MidiSettings& s)
{
    return objectOf ({ { "transposeSemitones", s.transposeSemitones },
                       { "velocityScale", static_cast<double> (s.velocityScale) },
                       { "velocityOffset", s.velocityOffset },
                       { "velocityCompression", static_cast<double> (s.velocityCompression) },
                       { "velocityCentre", s.velocityCentre },
                       { "velocityHumanise", static_cast<double> (s.velocityHumanise) },
                       { "quantiseDivision", s.quantiseDivision },
                       { "quantiseStrength", static_cast<double> (s.quantiseStrength) } });
}

juce::Result fromVar (const juce::var& json, MidiSettings& out)
{
    if (! detail::isJsonObject (json))
        return juce::Result::fail ("MIDI settings must be an object");

    MidiSettings s;
    s.transposeSemitones = juce::jlimit (-24, 24, int32Or (json, "transposeSemitones", 0));
    s.velocityScale = limitedOr (json, "velocityScale", 1.0f, 0.0f, 2.0f);
    s.velocityOffset = juce::jlimit (-64, 64, int32Or (json, "velocityOffset", 0));
    s.velocityCompression = limitedOr (json, "velocityCompression", 0.0f, 0.0f, 1.0f);
    s.velocityCentre = juce::jlimit (1, 127, int32Or (json, "velocityCentre", 90));
    s.velocityHumanise = limitedOr (json, "velocityHumanise", 0.0f, 0.0f, 1.0f);

    const auto division = int32Or (json, "quantiseDivision", 0);
    s.quantiseDivision = division == 4 || division == 8 || division == 16 || division == 32 ? division : 0;
    s.quantiseStrength = limitedOr (json, "quantiseStrength", 0.0f, 0.0f, 1.0f);

    out = s;
    return juce::Result::ok();
}

juce::Result parseSettings (const juce::var& message, FenloSettings& out)
{
    FenloSettings read;

    if (hasMember (message, "chain"))
    {
        ChainSettings chain;
        if (const auto result = mxo::fromVar (message["chain"], chain); result.failed())
            return result;
        read.chain = chain;
    }

    if (hasMember (message, "midi"))
    {
        MidiSettings midi;
        if (const auto result = fromVar (message["midi"], midi); result.failed())
            return result;
        read.midi = midi;
    }

    if (! read.chain && ! read.midi)
        return juce::Result::fail ("Settings must contain 'chain', 'midi' or both");

    out = read;
    return juce::Result::ok();
}

juce::var makeHello (const Hello& h)
{
    auto message = withType ("hello", { { "protocol", protocolVersion },
                                        { "fenloId", h.fenloId },
                                        { "vortaId", h.vortaId },
                                        { "kind", kindText (h.kind) },
                                        { "trackName", h.trackName },
                                        { "label", h.label },
                                        { "role", h.role },
                                        { "pluginVersion", h.pluginVersion },
                                        { "pid", h.pid },
                                        { "transport", mxo::toString (h.transport) },
                                        { "secret", h.secret } });
    // An optional member follows "type", as the settings of "state" do; a hello without a token
    // is exactly what older Fenlos send.
    if (h.instanceToken.isNotEmpty())
        message.getDynamicObject()->setProperty ("instanceToken", h.instanceToken);
    return message;
}

juce::Result parseHello (const juce::var& message, Hello& out)
{
    if (auto result = expectType (message, "hello"); result.failed())
        return result;
    if (auto result = checkProtocol (message); result.failed())
        return result;

    Hello h;
    h.fenloId = textOf (message, "fenloId");
    h.vortaId = textOf (message, "vortaId");
    h.trackName = textOf (message, "trackName");
    h.label = textOf (message, "label");
    h.role = textOf (message, "role");
    h.pluginVersion = textOf (message, "pluginVersion");
    h.pid = int32Or (message, "pid", 0);
    h.secret = textOf (message, "secret");

    const auto kind = kindFromText (textOf (message, "kind"));
    const auto transport = transportKindFromString (textOf (message, "transport"));
    const auto fenloId = strictIdentity (h.fenloId);
    const auto vortaId = strictIdentity (h.vortaId);
    if (! kind || ! transport || ! fenloId || ! vortaId)
        return juce::Result::fail ("Malformed hello message");

    h.fenloId = *fenloId;
    h.vortaId = *vortaId;
    h.instanceToken = strictIdentity (textOf (message, "instanceToken")).value_or (juce::String());

    h.kind = *kind;
    h.transport = *transport;
    out = h;
    return juce::Result::ok();
}

juce::var makeWelcome (const Welcome& w)
{
    return withType ("welcome", { { "protocol", protocolVersion }, { "vortaId", w.vortaId }, { "hostName", w.hostName } });
}

juce::Result parseWelcome (const juce::var& message, Welcome& out)
{
    if (auto result = expectType (message, "welcome"); result.failed())
        return result;
    if (auto result = checkProtocol (message); result.failed())
        return result;

    out = { textOf (message, "vortaId"), textOf (message, "hostName") };
    return juce::Result::ok();
}

juce::var makeTrack (const TrackInfo& t)
{
    return withType ("track", { { "trackName", t.trackName }, { "label", t.label }, { "role", t.role } });
}

juce::Result parseTrack (const juce::var& message, TrackInfo& out)
{
    if (auto result = expectType (message, "track"); result.failed())
        return result;

    out = { textOf (message, "trackName"), textOf (message, "label"), textOf (message, "role") };
    return juce::Result::ok();
}

juce::var makeState (const StateReport& r)
{
    return withSettings (withType ("state", { { "origin", r.origin == ChangeOrigin::Vorta ? "vorta" : "user" },
                                              { "requestId", r.requestId },
                                              { "auditioning", r.auditioning } }),
                         r.settings);
}

juce::Result parseState (const juce::var& message, StateReport& out)
{
    if (auto result = expectType (message, "state"); result.failed())
        return result;

    StateReport r;
    r.origin = message["origin"].isString() && message["origin"].toString() == "vorta" ? ChangeOrigin::Vorta
                                                                                        : ChangeOrigin::User;
    r.requestId = textOf (message, "requestId");
    r.auditioning = boolOf (message, "auditioning");
    if (auto result = parseSettings (message, r.settings); result.failed())
        return result;

    out = r;
    return juce::Result::ok();
}

juce::Result parseAnalysis (const juce::var& message, AnalysisSnapshot& out)
{
    if (auto result = expectType (message, "analysis"); result.failed())
        return result;

    return AnalysisSnapshot::fromVar (message["analysis"], out);
}

juce::var makeSpectrum (const std::vector<float>& levelsDb)
{
    juce::Array<juce::var> levels;
    levels.ensureStorageAllocated ((int) levelsDb.size());
    for (const auto level : levelsDb)
        levels.add (roundedTo (level, 1));

    return withType ("spectrum", { { "levelsDb", levels } });
}

juce::Result parseSpectrum (const juce::var& message, std::vector<float>& levels)
{
    if (auto result = expectType (message, "spectrum"); result.failed())
        return result;

    const auto* array = message["levelsDb"].getArray();
    if (array == nullptr || array->size() != spectrumLevelCount)
        return juce::Result::fail ("spectrum needs 128 levels");

    levels.clear();
    for (const auto& level : *array)
        levels.push_back (detail::toFloat (detail::toDouble (level)));

    return juce::Result::ok();
}

juce::var makeSubscribeSpectrum (bool enabled)
{
    return withType ("subscribeSpectrum", { { "enabled", enabled } });
}

juce::Result parseSubscribeSpectrum (const juce::var& message, bool& enabled)
{
    if (auto result = expectType (message, "subscribeSpectrum"); result.failed())
        return result;

    enabled = boolOf (message, "enabled");
    return juce::Result::ok();
}

juce::var makeApply (const Apply& a)
{
    return withSettings (withType ("apply", { { "requestId", a.requestId }, { "audition", a.audition }, { "label", a.label } }),
                         a.settings);
}

juce::Result parseApply (const juce::var& message, Apply& out)
{
    Apply a;
    if (auto result = readCommand (message, "apply", a); result.failed())
        return result;
    if (auto result = parseSettings (message, a.settings); result.failed())
        return result;

    out = a;
    return juce::Result::ok();
}

juce::var makePluginApply (const PluginApply& a)
{
    juce::Array<juce::var> changes;
    for (const auto& change : a.changes)
        changes.add (changeToVar (change));

    return withType ("applyPlugins", { { "requestId", a.requestId },
                                       { "changes", changes },
                                       { "audition", a.audition },
                                       { "label", a.label } });
}

juce::Result parsePluginApply (const juce::var& message, PluginApply& out)
{
    PluginApply a;
    if (auto result = readCommand (message, "applyPlugins", a); result.failed())
        return result;

    if (const auto* changes = message["changes"].getArray())
        for (const auto& change : *changes)
            a.changes.push_back (changeFromVar (change));

    out = std::move (a);
    return juce::Result::ok();
}

juce::var makeEndAudition (const juce::String& requestId)
{
    return withType ("endAudition", { { "requestId", requestId } });
}

juce::Result parseEndAudition (const juce::var& message, juce::String& requestId)
{
    if (auto result = expectType (message, "endAudition"); result.failed())
        return result;

    requestId = textOf (message, "requestId");
    return juce::Result::ok();
}

} // namespace mxo::protocol
