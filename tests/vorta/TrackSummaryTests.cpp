// The page's object for one track and the equaliser curve drawn for it.
#include "TrackSummary.h"

#include <mxo_dsp/BandDesign.h>
#include <mxo_dsp/FrequencyAxis.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace mxo;

namespace
{
const std::vector<InstrumentRole> roles {
    { "kick", "Kick", "drums", { "kick", "kick drum" } },
    { "bass", "Bass", "bass", { "bass", "sub bass" } },
};

EqBand band (BandType type, float freqHz, float gainDb, float q, int slope, bool dynamic = false, Owner owner = Owner::Ai)
{
    EqBand b;
    b.type = type;
    b.freqHz = freqHz;
    b.gainDb = gainDb;
    b.q = q;
    b.slopeDbOct = slope;
    b.dynamic = dynamic;
    b.thresholdDb = -24.0f;
    b.owner = owner;
    return b;
}

// Every band type, and each module switched on with settings of its own.
ChainSettings busyChain()
{
    ChainSettings s;
    s.bands[0] = band (BandType::HighPass, 40.0f, 5.0f, 0.7f, 18);
    s.bands[1] = band (BandType::LowShelf, 120.0f, 2.5f, 0.71f, 24, true);
    s.bands[2] = band (BandType::Bell, 350.0f, -4.0f, 1.5f, 24, true);
    s.bands[3] = band (BandType::Bell, 2500.0f, 3.0f, 4.0f, 12, false, Owner::User);
    s.bands[4] = band (BandType::HighShelf, 8000.0f, -2.0f, 0.71f, 12);
    s.bands[5] = band (BandType::LowPass, 18000.0f, 6.0f, 0.71f, 24);
    s.bands[6] = band (BandType::Off, 1000.0f, 1.5f, 0.71f, 18);
    s.compressor = { true, -20.0f, 4.0f, 5.0f, 80.0f, 3.0f, 2.0f, 90.0f, Owner::User };
    s.transient = { true, 25.0f, -10.0f, Owner::Ai };
    s.saturation = { true, SaturationCharacter::Tube, 9.0f, -20.0f, 50.0f, Owner::User };
    s.width = { true, 120.0f, 150.0f, Owner::Ai };
    s.reverb = { true, 2.5f, 30.0f, 60.0f, 40.0f, 200.0f, 8000.0f, 20.0f, Owner::User };
    s.inputTrimDb = 1.5f;
    s.trimDb = -0.5f;
    return s;
}

HostedPluginState hosted (const juce::String& id, const juce::String& name, const juce::String& maker, const juce::String& message,
                          int latency, int parameterCount, const juce::StringArray& presets)
{
    HostedPluginState p;
    p.id = id;
    p.name = name;
    p.maker = maker;
    p.format = "VST3";
    p.status = message.isEmpty() ? "ready" : "failed";
    p.message = message;
    p.latency = latency;
    p.parameterCount = parameterCount;
    p.presets = presets;
    return p;
}

TrackState busyTrack()
{
    TrackState t;
    t.fenloId = "f-bass";
    t.trackName = "Bass DI";
    t.label = "Low end";
    t.kind = protocol::PluginKind::instrument;
    t.transport = TransportKind::sharedMemory;
    t.connected = true;
    t.analysis.hasAudio = true;
    t.chain = busyChain();
    t.plugins.push_back (hosted ("pl1", "Squasher", "Acme", {}, 64, 12, { "Gentle", "Hard", "Glue" }));
    t.plugins.push_back (hosted ("pl2", "Lost Verb", {}, "Couldn't load", 0, 0, {}));
    t.plugins[1].bypassed = true;
    return t;
}

/** The summary as the page receives it, without the curve (checked on its own). */
juce::String textWithoutCurve (const juce::var& summary)
{
    auto copy = summary.clone();
    copy.getDynamicObject()->removeProperty ("curveDb");
    return juce::JSON::toString (copy, true);
}

std::vector<double> numbersOf (const juce::var& array)
{
    std::vector<double> values;
    for (const auto& v : *array.getArray())
        values.push_back ((double) v);
    return values;
}
} // namespace

TEST (TrackSummary, ABusyTrackReadsFieldByFieldInThePagesOrder)
{
    const TrackResolver resolver (roles);
    const auto summary = vortaUi::trackSummary (busyTrack(), resolver);

    const juce::String expected =
        R"({"id": "f-bass", "name": "Bass DI", "label": "Low end", "role": "bass", "kind": "instrument", )"
        R"("transport": "shared-memory", "connected": true, "hasAudio": true, "bypassed": false, )"
        R"("inputTrimDb": 1.5, "trimDb": -0.5, "bands": [{"index": 0, "type": "highpass", "freqHz": 40.0, )"
        R"("gainDb": 0.0, "q": 0.699999988079071, "slopeDbOct": 18, "dynamic": false, "thresholdDb": -24.0, )"
        R"("owner": "ai"}, {"index": 1, "type": "low_shelf", "freqHz": 120.0, "gainDb": 2.5, )"
        R"("q": 0.7099999785423279, "slopeDbOct": 12, "dynamic": false, "thresholdDb": -24.0, "owner": "ai"}, )"
        R"({"index": 2, "type": "bell", "freqHz": 350.0, "gainDb": -4.0, "q": 1.5, "slopeDbOct": 12, )"
        R"("dynamic": true, "thresholdDb": -24.0, "owner": "ai"}, {"index": 3, "type": "bell", )"
        R"("freqHz": 2500.0, "gainDb": 3.0, "q": 4.0, "slopeDbOct": 12, "dynamic": false, )"
        R"("thresholdDb": -24.0, "owner": "user"}, {"index": 4, "type": "high_shelf", "freqHz": 8000.0, )"
        R"("gainDb": -2.0, "q": 0.7099999785423279, "slopeDbOct": 12, "dynamic": false, "thresholdDb": -24.0, )"
        R"("owner": "ai"}, {"index": 5, "type": "lowpass", "freqHz": 18000.0, "gainDb": 0.0, )"
        R"("q": 0.7099999785423279, "slopeDbOct": 24, "dynamic": false, "thresholdDb": -24.0, "owner": "ai"}, )"
        R"({"index": 6, "type": "off", "freqHz": 1000.0, "gainDb": 1.5, "q": 0.7099999785423279, )"
        R"("slopeDbOct": 12, "dynamic": false, "thresholdDb": -24.0, "owner": "ai"}, {"index": 7, )"
        R"("type": "off", "freqHz": 1000.0, "gainDb": 0.0, "q": 0.7071067690849304, "slopeDbOct": 12, )"
        R"("dynamic": false, "thresholdDb": -30.0, "owner": "ai"}], )"
        R"("modules": {"compressor": {"enabled": true, "thresholdDb": -20.0, "ratio": 4.0, "attackMs": 5.0, )"
        R"("releaseMs": 80.0, "kneeDb": 3.0, "makeupDb": 2.0, "mixPct": 90.0, "owner": "user"}, )"
        R"("transient": {"enabled": true, "attackPct": 25.0, "sustainPct": -10.0, "owner": "ai"}, )"
        R"("saturation": {"enabled": true, "character": "tube", "driveDb": 9.0, "tonePct": -20.0, )"
        R"("mixPct": 50.0, "owner": "user"}, "width": {"enabled": true, "widthPct": 120.0, )"
        R"("monoBelowHz": 150.0, "owner": "ai"}, "reverb": {"enabled": true, "decayS": 2.5, )"
        R"("predelayMs": 30.0, "sizePct": 60.0, "dampingPct": 40.0, "lowCutHz": 200.0, "highCutHz": 8000.0, )"
        R"("mixPct": 20.0, "owner": "user"}}, "plugins": [{"id": "pl1", "name": "Squasher", "maker": "Acme", )"
        R"("format": "VST3", "bypassed": false, "status": "ready", "message": null, "latencySamples": 64, )"
        R"("parameterCount": 12, "presetCount": 3}, {"id": "pl2", "name": "Lost Verb", "maker": null, )"
        R"("format": "VST3", "bypassed": true, "status": "failed", "message": "Couldn't load", )"
        R"("latencySamples": 0, "parameterCount": 0, "presetCount": 0}]})";
    EXPECT_EQ (textWithoutCurve (summary), expected);

    const auto curve = numbersOf (summary["curveDb"]);
    const auto reference = displayResponseDb (busyChain());
    ASSERT_EQ (curve.size(), reference.size());
    for (size_t i = 0; i < curve.size(); ++i)
        EXPECT_NEAR (curve[i], reference[i], 1e-4) << "at " << frequencyAxis::displayFrequencies()[i] << " Hz";
}

TEST (TrackSummary, EdgeCasesOfNamesBandsAndPlugins)
{
    const TrackResolver resolver (roles);
    const struct
    {
        const char* name;
        std::function<void (TrackState&)> change;
        const char* key;     // a path into the summary: "name", "bands/2/gainDb", "plugins/0/maker"
        const char* expected; // the JSON text of the value there
    } cases[] = {
        { "no host track name", [] (TrackState& t) { t.trackName = {}; }, "name", "\"Untitled track\"" },
        { "no label", [] (TrackState& t) { t.label = {}; }, "label", "null" },
        { "a known explicit role wins", [] (TrackState& t) { t.role = "kick"; }, "role", "\"kick\"" },
        { "an unknown explicit role gives way to the label", [] (TrackState& t) { t.role = "lead"; t.label = "Sub bass"; }, "role", "\"bass\"" },
        { "else the host track name", [] (TrackState& t) { t.label = "Low end"; t.trackName = "Kick drum"; }, "role", "\"kick\"" },
        { "no role at all", [] (TrackState& t) { t.label = "Low end"; t.trackName = "Guitar"; }, "role", "null" },
        { "midi", [] (TrackState& t) { t.kind = protocol::PluginKind::midi; }, "kind", "\"midi\"" },
        { "audio", [] (TrackState& t) { t.kind = protocol::PluginKind::audio; }, "kind", "\"audio\"" },
        { "in-process", [] (TrackState& t) { t.transport = TransportKind::inProcess; }, "transport", "\"in-process\"" },
        { "socket", [] (TrackState& t) { t.transport = TransportKind::socket; }, "transport", "\"socket\"" },
        { "a highpass sends no gain", [] (TrackState& t) { t.chain.bands[0] = band (BandType::HighPass, 80.0f, 5.0f, 0.71f, 24); }, "bands/0/gainDb", "0.0" },
        { "a highpass sends its slope", [] (TrackState& t) { t.chain.bands[0] = band (BandType::HighPass, 80.0f, 5.0f, 0.71f, 24); }, "bands/0/slopeDbOct", "24" },
        { "a lowpass sends no gain", [] (TrackState& t) { t.chain.bands[0] = band (BandType::LowPass, 80.0f, -3.0f, 0.71f, 18); }, "bands/0/gainDb", "0.0" },
        { "a bell sends no slope", [] (TrackState& t) { t.chain.bands[2] = band (BandType::Bell, 500.0f, 2.0f, 1.0f, 24); }, "bands/2/slopeDbOct", "12" },
        { "an off band keeps its gain", [] (TrackState& t) { t.chain.bands[7] = band (BandType::Off, 500.0f, 2.0f, 1.0f, 24); }, "bands/7/gainDb", "2.0" },
        { "a dynamic bell", [] (TrackState& t) { t.chain.bands[3].dynamic = true; }, "bands/3/dynamic", "true" },
        { "a dynamic low shelf is not", [] (TrackState& t) { t.chain.bands[1].dynamic = true; }, "bands/1/dynamic", "false" },
        { "a user's band", [] (TrackState& t) { t.chain.bands[3].owner = Owner::User; }, "bands/3/owner", "\"user\"" },
        { "no maker", [] (TrackState& t) { t.plugins[0].maker = {}; }, "plugins/0/maker", "null" },
        { "no message", [] (TrackState& t) { t.plugins[0].message = {}; }, "plugins/0/message", "null" },
        { "three presets", [] (TrackState& t) { t.plugins[0].presets = { "A", "B", "C" }; }, "plugins/0/presetCount", "3" },
        { "no hosted plug-in", [] (TrackState& t) { t.plugins.clear(); }, "plugins", "[]" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto track = busyTrack();
        c.change (track);
        auto value = vortaUi::trackSummary (track, resolver);
        for (const auto& step : juce::StringArray::fromTokens (c.key, "/", {}))
        {
            const juce::var inner = step.containsOnly ("0123456789") ? value[step.getIntValue()] : value[juce::Identifier (step)];
            value = inner;
        }
        EXPECT_EQ (juce::JSON::toString (value, true), c.expected);
    }
}

TEST (TrackSummary, CurvesOfSimpleChainsAndTheirFloor)
{
    const auto& frequencies = frequencyAxis::displayFrequencies();
    const auto middle = frequencies.size() / 2;

    const struct
    {
        const char* name;
        std::function<void (ChainSettings&)> change;
        std::function<double (size_t)> expected; // at each display frequency
    } cases[] = {
        { "bypassed, whatever the bands and trims", [] (ChainSettings& s) { s = busyChain(); s.bypassed = true; }, [] (size_t) { return 0.0; } },
        { "all bands off and no trim", [] (ChainSettings&) {}, [] (size_t) { return 0.0; } },
        { "only trims", [] (ChainSettings& s) { s.inputTrimDb = 3.0f; s.trimDb = -1.0f; }, [] (size_t) { return 2.0; } },
        { "a silenced bell floors at its centre",
          [&] (ChainSettings& s) { s.bands[4] = band (BandType::Bell, frequencies[middle], -400.0f, 1.0f, 12); },
          [&] (size_t i) { return i == middle ? -200.0 : std::numeric_limits<double>::quiet_NaN(); } },
        { "a band that designs as not-a-number floors everywhere",
          [] (ChainSettings& s) { s.bands[2] = band (BandType::Bell, std::numeric_limits<float>::quiet_NaN(), 3.0f, 1.0f, 12); s.trimDb = 1.0f; },
          [] (size_t) { return -199.0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ChainSettings settings;
        c.change (settings);
        const auto curve = numbersOf (vortaUi::curve (settings));
        ASSERT_EQ (curve.size(), frequencies.size());
        for (size_t i = 0; i < curve.size(); ++i)
        {
            if (const auto expected = c.expected (i); ! std::isnan (expected))
            {
                EXPECT_EQ (curve[i], expected) << "at " << frequencies[i] << " Hz";
            }
        }
    }
}

TEST (TrackSummary, CurvesAgreeWithTheEqualisersOwnResponse)
{
    const struct
    {
        const char* name;
        std::function<void (ChainSettings&)> change;
    } cases[] = {
        { "steep filters near the ends", [] (ChainSettings& s) {
              s.bands[0] = band (BandType::HighPass, 10.0f, 0.0f, 0.71f, 24);
              s.bands[1] = band (BandType::LowPass, 23000.0f, 0.0f, 0.71f, 18);
              s.bands[2] = band (BandType::HighPass, 300.0f, 0.0f, 0.71f, 12);
              s.bands[3] = band (BandType::LowPass, 5000.0f, 0.0f, 0.71f, 24); } },
        { "narrow deep cuts and boosts", [] (ChainSettings& s) {
              s.bands[0] = band (BandType::Bell, 60.0f, -24.0f, 12.0f, 12, true);
              s.bands[1] = band (BandType::Bell, 61.0f, 24.0f, 0.3f, 12);
              s.bands[2] = band (BandType::LowShelf, 19000.0f, 18.0f, 0.71f, 12);
              s.bands[3] = band (BandType::HighShelf, 25.0f, -18.0f, 0.71f, 12);
              s.inputTrimDb = -12.0f;
              s.trimDb = 24.0f; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ChainSettings settings;
        c.change (settings);
        const auto curve = numbersOf (vortaUi::curve (settings));
        const auto reference = displayResponseDb (settings);
        ASSERT_EQ (curve.size(), reference.size());
        for (size_t i = 0; i < curve.size(); ++i)
            EXPECT_NEAR (curve[i], reference[i], 1e-4) << "at " << frequencyAxis::displayFrequencies()[i] << " Hz";

        // The dynamic flag and threshold shape nothing: a dynamic bell draws at its full gain.
        auto still = settings;
        for (auto& b : still.bands)
        {
            b.dynamic = ! b.dynamic;
            b.thresholdDb = -60.0f;
        }
        EXPECT_EQ (juce::JSON::toString (vortaUi::curve (still), true), juce::JSON::toString (vortaUi::curve (settings), true));
    }
}
