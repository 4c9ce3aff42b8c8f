#include <mxo_core/planner/TrackTools.h>

#include <mxo_dsp/AnalysisSnapshot.h>
#include <mxo_dsp/ChainSettingsJson.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace mxo::tools
{
namespace
{
    // The planning service reads rounded figures: whole units, tenths or hundredths, halves away
    // from zero. Adding 0 turns a rounded -0 into 0, so a tiny negative value never reads "-0.0".
    juce::var whole (double value) { return roundedTo (value, 0) + 0.0; }
    juce::var tenths (double value) { return roundedTo (value, 1) + 0.0; }
    juce::var hundredths (double value) { return roundedTo (value, 2) + 0.0; }

    juce::String ownerText (Owner owner)
    {
        return owner == Owner::Ai ? "ai" : "user";
    }

    juce::var orNull (bool present, const juce::var& value)
    {
        return present ? value : juce::var();
    }

    juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        auto* object = new juce::DynamicObject();
        for (const auto& [key, value] : members)
            object->setProperty (key, value);
        return juce::var (object);
    }

    TrackDescriptor descriptorOf (const TrackState& track)
    {
        return { track.fenloId, track.trackName, track.label, track.role, track.kind };
    }

    juce::String variantText (protocol::PluginKind kind)
    {
        switch (kind)
        {
            case protocol::PluginKind::midi: return "fenlo_midi";
            case protocol::PluginKind::instrument: return "fenlo_instrument";
            case protocol::PluginKind::audio: break;
        }
        return "fenlo";
    }

    juce::var trackToVar (const TrackState& track, const TrackResolver& resolver, const RequestScope& scope,
                          const juce::StringArray& choiceIds)
    {
        juce::StringArray pluginNames;
        for (const auto& plugin : track.plugins)
            pluginNames.add (plugin.name);

        const auto role = resolver.effectiveRole (descriptorOf (track));
        const auto roleSource = track.role.isNotEmpty() ? "fenlo_setting" : role.isNotEmpty() ? "track_name" : "unknown";

        return objectOf ({ { "track_id", track.fenloId },
                           { "plugins", toVarArray (pluginNames) },
                           { "name", track.trackName },
                           { "label", orNull (track.label.isNotEmpty(), track.label) },
                           { "role", orNull (role.isNotEmpty(), role) },
                           { "role_source", roleSource },
                           { "fenlo", variantText (track.kind) },
                           { "connected", track.connected },
                           { "has_audio", track.analysis.hasAudio },
                           { "in_scope", scope.trackIds.contains (track.fenloId) },
                           { "needs_choice", choiceIds.contains (track.fenloId) } });
    }

    juce::String scopeNote (const RequestScope& scope)
    {
        if (scope.fromFocus)
            return "The request named no track, so the previous request's tracks are in scope.";
        if (! scope.ambiguousGroups.empty())
            return "The request matches more than one track: ask the user which with ask_user.";
        if (scope.trackIds.isEmpty())
            return "The request names no track the Vorta could match (no name, label or role fits). Ask which track "
                   "with ask_user, with track names as options; the track the user picks comes into scope.";
        return {};
    }

    juce::var spectrumToVar (const AnalysisSnapshot& analysis)
    {
        juce::Array<juce::var> bands;
        const auto count = std::min (analysis.thirdOctaveCentresHz.size(), analysis.thirdOctaveLevelsDb.size());
        for (size_t i = 0; i < count; ++i)
            bands.add (objectOf ({ { "hz", whole (analysis.thirdOctaveCentresHz[i]) },
                                   { "db", tenths (analysis.thirdOctaveLevelsDb[i]) } }));
        return bands;
    }

    juce::var peaksToVar (const AnalysisSnapshot& analysis)
    {
        juce::Array<juce::var> peaks;
        for (const auto& peak : analysis.peaks)
            peaks.add (objectOf ({ { "freq_hz", whole (peak.freqHz) }, { "prominence_db", tenths (peak.prominenceDb) } }));
        return peaks;
    }

    juce::var trimToVar (float gainDb, Owner owner)
    {
        return objectOf ({ { "gain_db", tenths (gainDb) }, { "set_by", ownerText (owner) } });
    }

    juce::var bandToVar (const EqBand& band, int slot)
    {
        const bool dynamicBell = band.type == BandType::Bell && band.dynamic;
        auto object = objectOf ({ { "band", slot },
                                  { "type", dynamicBell ? juce::String ("dynamic_bell") : toString (band.type) },
                                  { "freq_hz", whole (band.freqHz) },
                                  { "gain_db", tenths (band.gainDb) },
                                  { "q", hundredths (band.q) },
                                  { "slope_db_oct", static_cast<int> (band.slopeDbOct) },
                                  { "set_by", ownerText (band.owner) } });
        if (dynamicBell)
            object.getDynamicObject()->setProperty ("threshold_db", tenths (band.thresholdDb));
        return object;
    }

    juce::var settingsToVar (const ChainSettings& chain)
    {
        juce::Array<juce::var> bands;
        int freeBands = 0;
        for (int i = 0; i < ChainSettings::numBands; ++i)
        {
            const auto& band = chain.bands[(size_t) i];
            if (band.type == BandType::Off)
                ++freeBands;
            else
                bands.add (bandToVar (band, i + 1));
        }

        return objectOf ({ { "input_trim", trimToVar (chain.inputTrimDb, chain.inputTrimOwner) },
                           { "eq_bands", bands },
                           { "free_bands", freeBands },
                           { "processors", detail::processorsToVar (chain) },
                           { "output_trim", trimToVar (chain.trimDb, chain.trimOwner) },
                           { "bypassed", chain.bypassed } });
    }

    juce::var pluginToVar (const HostedPluginState& plugin)
    {
        auto description = objectOf ({ { "plugin_id", plugin.id },
                                       { "name", plugin.name },
                                       { "maker", plugin.maker },
                                       { "kind", plugin.instrument ? "instrument" : "effect" },
                                       { "position", static_cast<int> (plugin.position) + 1 },
                                       { "bypassed", plugin.bypassed },
                                       { "running", plugin.status == "ready" },
                                       { "preset_count", plugin.presets.size() },
                                       { "parameter_count", static_cast<int> (plugin.parameterCount) } });
        detail::addMap (description, plugin);

        auto* object = description.getDynamicObject();
        const auto received = static_cast<int> (plugin.parameters.size());
        if (plugin.status != "ready")
        {
            object->setProperty ("problem", plugin.message);
        }
        else if (plugin.parameterCount > received)
        {
            object->setProperty ("note", "Still telling the Vorta about its parameters");
        }
        else if (plugin.parameterCount > 40) // the snapshot stays small; describe_plugin reads large plug-ins
        {
            object->setProperty ("note", "Too many parameters to list here: use describe_plugin, with a search");
        }
        else
        {
            juce::Array<juce::var> parameters;
            for (const auto& parameter : plugin.parameters)
                parameters.add (detail::parameterToVar (plugin, parameter));
            object->setProperty ("parameters", parameters);
        }
        return description;
    }
} // namespace

juce::var error (const juce::String& text)
{
    return objectOf ({ { "error", text } });
}

juce::var detail::processorsToVar (const ChainSettings& chain)
{
    // Every processor reads the same way: its on flag, its settings only while it is on, then its owner.
    const auto processor = [] (bool on, Owner owner, std::initializer_list<std::pair<const char*, juce::var>> settings)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("on", on);
        if (on)
            for (const auto& [key, value] : settings)
                object->setProperty (key, value);
        object->setProperty ("set_by", ownerText (owner));
        return juce::var (object);
    };

    const auto& c = chain.compressor;
    const auto& t = chain.transient;
    const auto& s = chain.saturation;
    const auto& w = chain.width;
    const auto& r = chain.reverb;

    return objectOf ({ { "compressor", processor (c.enabled, c.owner,
                                                  { { "threshold_db", tenths (c.thresholdDb) },
                                                    { "ratio", tenths (c.ratio) },
                                                    { "attack_ms", tenths (c.attackMs) },
                                                    { "release_ms", whole (c.releaseMs) },
                                                    { "knee_db", tenths (c.kneeDb) },
                                                    { "makeup_db", tenths (c.makeupDb) },
                                                    { "mix_pct", whole (c.mixPct) } }) },
                       { "transient", processor (t.enabled, t.owner,
                                                 { { "attack_pct", whole (t.attackPct) },
                                                   { "sustain_pct", whole (t.sustainPct) } }) },
                       { "saturation", processor (s.enabled, s.owner,
                                                  { { "character", toString (s.character) },
                                                    { "drive_db", tenths (s.driveDb) },
                                                    { "tone_pct", whole (s.tonePct) },
                                                    { "mix_pct", whole (s.mixPct) } }) },
                       { "width", processor (w.enabled, w.owner,
                                             { { "width_pct", whole (w.widthPct) },
                                               { "mono_below_hz", whole (w.monoBelowHz) } }) },
                       { "reverb", processor (r.enabled, r.owner,
                                              { { "decay_s", hundredths (r.decayS) },
                                                { "predelay_ms", whole (r.predelayMs) },
                                                { "size_pct", whole (r.sizePct) },
                                                { "damping_pct", whole (r.dampingPct) },
                                                { "low_cut_hz", whole (r.lowCutHz) },
                                                { "high_cut_hz", whole (r.highCutHz) },
                                                { "mix_pct", whole (r.mixPct) } }) } });
}

juce::var listTracks (const SessionModel& model, const TrackResolver& resolver, const RequestScope& scope)
{
    juce::StringArray choiceIds;
    juce::Array<juce::var> groups;
    for (const auto& group : scope.ambiguousGroups)
    {
        choiceIds.addArray (group);
        groups.add (toVarArray (group));
    }

    juce::Array<juce::var> tracks;
    for (const auto& track : model.getTracks())
        tracks.add (trackToVar (track, resolver, scope, choiceIds));

    return objectOf ({ { "tracks", tracks }, { "ambiguous_groups", groups }, { "scope_note", scopeNote (scope) } });
}

juce::var analyzeTrack (const SessionModel& model, const juce::String& trackId)
{
    const auto found = model.getTrack (trackId);
    if (! found.has_value())
        return error ("Unknown track_id '" + trackId + "'. Use an id from list_tracks.");

    const auto& track = *found;
    if (! track.connected)
        return error (track.displayName() + "'s Fenlo is not connected, so it cannot be measured right now.");

    const auto& analysis = track.analysis;
    const auto& loudness = analysis.loudness;
    const auto heard = analysis.hasAudio;

    juce::Array<juce::var> plugins;
    for (const auto& plugin : track.plugins)
        plugins.add (pluginToVar (plugin));

    return objectOf (
        { { "track_id", track.fenloId },
          { "name", track.displayName() },
          { "has_audio", heard },
          { "seconds_analysed", whole (analysis.secondsAnalysed) },
          { "averaging_window_s", whole (analysis.averagingSeconds) },
          { "spectrum_third_octave_db", orNull (heard, spectrumToVar (analysis)) },
          { "spectrum_note", "Levels are relative to this track's average band level." },
          { "resonant_peaks", peaksToVar (analysis) },
          { "short_term_lufs", orNull (heard, tenths (loudness.shortTermLufs)) },
          { "sample_peak_dbfs", orNull (heard, tenths (loudness.samplePeakDbfs)) },
          { "crest_factor_db", orNull (heard, tenths (loudness.crestDb)) },
          { "stereo_correlation", orNull (heard, hundredths (loudness.correlation)) },
          { "stereo_width", orNull (heard, hundredths (loudness.width)) },
          { "current_settings", settingsToVar (track.chain) },
          { "hosted_plugins", plugins },
          { "measured_note", track.plugins.empty() ? juce::String()
                                                   : juce::String ("Measurements are after the hosted plugins and before the "
                                                                   "Fenlo's own processing.") } });
}

} // namespace mxo::tools
