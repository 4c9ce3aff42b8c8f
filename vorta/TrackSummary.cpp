/*
 * Turns a track's state into the object tree the page draws from, and computes the equaliser curve
 * that goes with it. trackSummary gathers the parts: one object per band slot, one per module, one
 * per hosted plug-in, then the curve of the same chain. The curve is worked out from filter
 * coefficients designed for a fixed display rate, so it needs no audio and no running processor.
 * Nothing is kept between calls, and each result is built anew from the state passed in.
 */
#include "TrackSummary.h"

#include "PageJson.h"

#include <mxo_core/support/Json.h>
#include <mxo_dsp/BandDesign.h>
#include <mxo_dsp/ChainSettingsJson.h>
#include <mxo_dsp/FrequencyAxis.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace vortaUi
{
namespace
{
    // Every display draws at one rate whatever the host runs at, so that curves look the same.
    constexpr double curveSampleRate = 48000.0;
    // Lowest value one band can add to the curve; it keeps the sum finite, as minus infinity has
    // no JSON number.
    constexpr double floorDb = -200.0;

    // Widening keeps the float's exact value, so 0.1f reaches the page as about 0.1000000015 and
    // any rounding is left to the reader.
    juce::var number (float value)
    {
        return (double) value;
    }

    // Every owner other than User reads as "ai", so a further enum value would too.
    juce::String ownerText (mxo::Owner owner)
    {
        return owner == mxo::Owner::User ? "user" : "ai";
    }

    // A kind outside the three named ones falls through to "audio", so the page always gets a
    // known text.
    juce::String kindText (mxo::protocol::PluginKind kind)
    {
        switch (kind)
        {
            case mxo::protocol::PluginKind::midi: return "midi";
            case mxo::protocol::PluginKind::instrument: return "instrument";
            case mxo::protocol::PluginKind::audio:
            default: return "audio";
        }
    }

    // Tells bandObject which fields carry meaning: a pass filter has a slope and no gain, the
    // other types the reverse.
    bool isPass (mxo::BandType type)
    {
        return type == mxo::BandType::HighPass || type == mxo::BandType::LowPass;
    }

    // Fields that don't apply to the band's type are replaced by neutral values rather than left
    // out, so the set of keys is the same for every band. A high-pass storing a gain of 6 dB is
    // sent with 0, and a bell storing a slope of 24 is sent with 12. The dynamic flag passes only
    // for a bell, while the threshold is sent as stored.
    juce::var bandObject (const mxo::EqBand& band, int index)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("index", index);
        o->setProperty ("type", mxo::toString (band.type));
        o->setProperty ("freqHz", number (band.freqHz));
        o->setProperty ("gainDb", isPass (band.type) ? 0.0 : (double) band.gainDb);
        o->setProperty ("q", number (band.q));
        o->setProperty ("slopeDbOct", isPass (band.type) ? (int) band.slopeDbOct : 12);
        o->setProperty ("dynamic", band.dynamic && band.type == mxo::BandType::Bell);
        o->setProperty ("thresholdDb", number (band.thresholdDb));
        o->setProperty ("owner", ownerText (band.owner));
        return juce::var (o);
    }

    // A switched-off module is still sent with all its stored values; only its "enabled" flag
    // tells the page that it is idle. Each raw DynamicObject is reference counted and gets its
    // owner when it is wrapped in a juce::var at the end.
    juce::var modulesObject (const mxo::ChainSettings& chain)
    {
        auto* compressor = new juce::DynamicObject();
        compressor->setProperty ("enabled", chain.compressor.enabled);
        compressor->setProperty ("thresholdDb", number (chain.compressor.thresholdDb));
        compressor->setProperty ("ratio", number (chain.compressor.ratio));
        compressor->setProperty ("attackMs", number (chain.compressor.attackMs));
        compressor->setProperty ("releaseMs", number (chain.compressor.releaseMs));
        compressor->setProperty ("kneeDb", number (chain.compressor.kneeDb));
        compressor->setProperty ("makeupDb", number (chain.compressor.makeupDb));
        compressor->setProperty ("mixPct", number (chain.compressor.mixPct));
        compressor->setProperty ("owner", ownerText (chain.compressor.owner));

        auto* transient = new juce::DynamicObject();
        transient->setProperty ("enabled", chain.transient.enabled);
        transient->setProperty ("attackPct", number (chain.transient.attackPct));
        transient->setProperty ("sustainPct", number (chain.transient.sustainPct));
        transient->setProperty ("owner", ownerText (chain.transient.owner));

        auto* saturation = new juce::DynamicObject();
        saturation->setProperty ("enabled", chain.saturation.enabled);
        saturation->setProperty ("character", mxo::toString (chain.saturation.character));
        saturation->setProperty ("driveDb", number (chain.saturation.driveDb));
        saturation->setProperty ("tonePct", number (chain.saturation.tonePct));
        saturation->setProperty ("mixPct", number (chain.saturation.mixPct));
        saturation->setProperty ("owner", ownerText (chain.saturation.owner));

        auto* width = new juce::DynamicObject();
        width->setProperty ("enabled", chain.width.enabled);
        width->setProperty ("widthPct", number (chain.width.widthPct));
        width->setProperty ("monoBelowHz", number (chain.width.monoBelowHz));
        width->setProperty ("owner", ownerText (chain.width.owner));

        auto* reverb = new juce::DynamicObject();
        reverb->setProperty ("enabled", chain.reverb.enabled);
        reverb->setProperty ("decayS", number (chain.reverb.decayS));
        reverb->setProperty ("predelayMs", number (chain.reverb.predelayMs));
        reverb->setProperty ("sizePct", number (chain.reverb.sizePct));
        reverb->setProperty ("dampingPct", number (chain.reverb.dampingPct));
        reverb->setProperty ("lowCutHz", number (chain.reverb.lowCutHz));
        reverb->setProperty ("highCutHz", number (chain.reverb.highCutHz));
        reverb->setProperty ("mixPct", number (chain.reverb.mixPct));
        reverb->setProperty ("owner", ownerText (chain.reverb.owner));

        auto* modules = new juce::DynamicObject();
        modules->setProperty ("compressor", juce::var (compressor));
        modules->setProperty ("transient", juce::var (transient));
        modules->setProperty ("saturation", juce::var (saturation));
        modules->setProperty ("width", juce::var (width));
        modules->setProperty ("reverb", juce::var (reverb));
        return juce::var (modules);
    }

    juce::var pluginObject (const mxo::HostedPluginState& plugin)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", plugin.id);
        o->setProperty ("name", plugin.name);
        o->setProperty ("maker", textOrNull (plugin.maker));
        o->setProperty ("format", plugin.format);
        o->setProperty ("bypassed", plugin.bypassed);
        o->setProperty ("status", plugin.status);
        o->setProperty ("message", textOrNull (plugin.message));
        o->setProperty ("latencySamples", (int) plugin.latency);
        o->setProperty ("parameterCount", (int) plugin.parameterCount);
        o->setProperty ("presetCount", plugin.presets.size());
        return juce::var (o);
    }

    // The band's contribution in dB at one point of the unit circle; a silenced band (a notch at
    // its centre) gives the floor rather than minus infinity.
    double bandDb (const mxo::BandSections& design, std::complex<double> z1, std::complex<double> z2)
    {
        // The count is held to the array's size before it is used as a loop bound. A design
        // without sections adds 0 dB, which leaves the curve unchanged.
        const auto count = std::clamp (design.count, 0, (int) design.sections.size());
        if (count == 0)
            return 0.0;

        auto product = 1.0;
        for (int i = 0; i < count; ++i)
        {
            const auto& s = design.sections[(size_t) i];
            // The section's transfer function is evaluated with z1 as z^-1 and z2 as z^-2. The
            // leading 1.0 in the denominator stands for a0, so the coefficients must already be
            // divided by it.
            const auto n = s.b0 + s.b1 * z1 + s.b2 * z2;
            const auto d = 1.0 + s.a1 * z1 + s.a2 * z2;
            // Sections run in series, so their magnitudes multiply: two sections of 0.5 each give
            // 0.25, about -12 dB.
            product *= std::abs (n / d);
        }

        // Written as a negation so that NaN, which fails every comparison, also ends at the floor
        // instead of reaching the logarithm.
        if (! (product > 0.0))
            return floorDb;

        // Tiny products are limited as well: 1e-12 would be -240 dB and is returned as -200.
        return std::max (20.0 * std::log10 (product), floorDb);
    }
} // namespace

juce::var curve (const mxo::ChainSettings& settings)
{
    const auto& frequencies = mxo::frequencyAxis::displayFrequencies();

    // Designing depends only on the settings and the rate, so it is done once per band here and
    // not again for every frequency.
    std::array<mxo::BandSections, mxo::ChainSettings::numBands> designs;
    for (size_t b = 0; b < designs.size(); ++b)
        designs[b] = mxo::designBand (settings.bands[b], curveSampleRate);

    std::vector<float> values;
    values.reserve (frequencies.size());

    for (const auto f : frequencies)
    {
        // Bypass gives a flat 0 dB line that leaves out the trims too, with as many points as any
        // other curve.
        if (settings.bypassed)
        {
            values.push_back (0.0f);
            continue;
        }

        // The angle on the unit circle, capped at half the rate: 12000 Hz gives pi/2, and 24000 Hz
        // or more gives pi. Without the cap, higher frequencies would fold back and mirror the
        // response below 24000 Hz.
        const auto w = 2.0 * std::numbers::pi * std::min ((double) f, curveSampleRate / 2.0) / curveSampleRate;
        const auto z1 = std::polar (1.0, -w);
        const auto z2 = z1 * z1;

        // Both trims shift the whole curve evenly: -3 and 1.5 start every point at -1.5 dB. Band
        // contributions can be added because they are already in dB.
        auto db = (double) settings.inputTrimDb + (double) settings.trimDb;
        for (const auto& design : designs)
            db += bandDb (design, z1, z2);

        values.push_back ((float) db);
    }

    return mxo::json::toArray (values);
}

juce::var trackSummary (const mxo::TrackState& track, const mxo::TrackResolver& resolver)
{
    // The page gets the role the resolver settles on from the track's names, stored role and kind,
    // not the stored role itself.
    const auto role = resolver.effectiveRole ({ track.fenloId, track.trackName, track.label, track.role, track.kind });
    const auto& chain = track.chain;

    juce::Array<juce::var> bands;
    // Every slot is sent in order, so a band's position in the array equals its "index".
    for (int i = 0; i < mxo::ChainSettings::numBands; ++i)
        bands.add (bandObject (chain.bands[(size_t) i], i));

    juce::Array<juce::var> plugins;
    for (const auto& plugin : track.plugins)
        plugins.add (pluginObject (plugin));

    // Keys keep the order in which they are set, so moving one of these calls changes the order
    // the page receives.
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", track.fenloId);
    o->setProperty ("name", track.trackName.isEmpty() ? juce::String ("Untitled track") : track.trackName);
    o->setProperty ("label", textOrNull (track.label));
    o->setProperty ("role", textOrNull (role));
    o->setProperty ("kind", kindText (track.kind));
    o->setProperty ("transport", mxo::toString (track.transport));
    o->setProperty ("connected", track.connected);
    o->setProperty ("hasAudio", track.analysis.hasAudio);
    o->setProperty ("bypassed", chain.bypassed);
    o->setProperty ("inputTrimDb", number (chain.inputTrimDb));
    o->setProperty ("trimDb", number (chain.trimDb));
    o->setProperty ("bands", bands);
    o->setProperty ("modules", modulesObject (chain));
    o->setProperty ("plugins", plugins);
    o->setProperty ("curveDb", curve (chain));
    return juce::var (o);
}

} // namespace vortaUi
