#include "FenloParameters.h"

#include "ParameterValues.h"
#include "SteppedFloat.h"

#include <cmath>

namespace mxo::fenloParams
{

const juce::ParameterID inputTrimId { "trim_in", 1 };
const juce::ParameterID trimId { "trim", 1 };
const juce::ParameterID bypassId { "bypass", 1 };
const juce::ParameterID stateRevisionId { "state_rev", 1 };

namespace compressor
{
    const juce::ParameterID on { "comp_on", 1 }, threshold { "comp_thresh", 1 }, ratio { "comp_ratio", 1 },
        attack { "comp_attack", 1 }, release { "comp_release", 1 }, knee { "comp_knee", 1 }, makeup { "comp_makeup", 1 },
        mix { "comp_mix", 1 };
}
namespace transient
{
    const juce::ParameterID on { "trans_on", 1 }, attack { "trans_attack", 1 }, sustain { "trans_sustain", 1 };
}
namespace saturation
{
    const juce::ParameterID on { "sat_on", 1 }, character { "sat_char", 1 }, drive { "sat_drive", 1 }, tone { "sat_tone", 1 },
        mix { "sat_mix", 1 };
}
namespace width
{
    const juce::ParameterID on { "width_on", 1 }, amount { "width_amount", 1 }, monoBelow { "width_mono", 1 };
}
namespace reverb
{
    const juce::ParameterID on { "verb_on", 1 }, decay { "verb_decay", 1 }, predelay { "verb_predelay", 1 },
        size { "verb_size", 1 }, damping { "verb_damping", 1 }, lowCut { "verb_lowcut", 1 }, highCut { "verb_highcut", 1 },
        mix { "verb_mix", 1 };
}

const juce::StringArray typeChoices { "Off", "High-pass", "Low-pass", "Bell", "Low shelf", "High shelf" };
const juce::StringArray slopeChoices { "12 dB/oct", "18 dB/oct", "24 dB/oct" };
const juce::StringArray characterChoices { "Tape", "Tube", "Clip" };

namespace
{
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

    SteppedFloat range (float start, float end, float step)
    {
        return { start, end, step, {} };
    }

    // Skewed so that the centre value sits at normalised 0.5.
    SteppedFloat centred (float start, float end, float step, float centre)
    {
        return { start, end, step, centre };
    }

    std::unique_ptr<juce::AudioParameterFloat> floatParam (const juce::ParameterID& id, const juce::String& name,
                                                           const SteppedFloat& span, float defaultValue,
                                                           const juce::String& label)
    {
        return std::make_unique<juce::AudioParameterFloat> (id, name, span.range(), defaultValue, span.attributes (label));
    }

    std::unique_ptr<juce::AudioParameterBool> switchParam (const juce::ParameterID& id, const juce::String& name)
    {
        return std::make_unique<juce::AudioParameterBool> (id, name, false);
    }

    std::unique_ptr<juce::AudioParameterChoice> choiceParam (const juce::ParameterID& id, const juce::String& name,
                                                             const juce::StringArray& choices)
    {
        return std::make_unique<juce::AudioParameterChoice> (id, name, choices, 0);
    }

    std::unique_ptr<juce::AudioProcessorParameterGroup> group (const juce::String& id, const juce::String& name)
    {
        return std::make_unique<juce::AudioProcessorParameterGroup> (id, name, "|");
    }

    bool isOn (const std::atomic<float>* raw) noexcept
    {
        return raw->load (std::memory_order_relaxed) >= 0.5f; // false for NaN
    }

    float value (const std::atomic<float>* raw) noexcept
    {
        return raw->load (std::memory_order_relaxed);
    }
} // namespace

juce::ParameterID bandId (int bandIndex, const char* suffix)
{
    return { "b" + juce::String (bandIndex + 1) + "_" + suffix, 1 };
}

Layout createLayout()
{
    Layout layout;
    layout.add (floatParam (inputTrimId, "Input trim", range (-24.0f, 12.0f, 0.01f), 0.0f, "dB"));

    for (int b = 0; b < 8; ++b)
    {
        const auto n = juce::String (b + 1);
        auto g = group ("band" + n, "Band " + n);
        g->addChild (choiceParam (bandId (b, "type"), "Band " + n + " type", typeChoices));
        g->addChild (floatParam (bandId (b, "freq"), "Band " + n + " frequency", centred (20.0f, 20000.0f, 0.1f, 1000.0f),
                                 defaultFrequencies[(size_t) b], "Hz"));
        g->addChild (floatParam (bandId (b, "gain"), "Band " + n + " gain", range (-18.0f, 18.0f, 0.01f), 0.0f, "dB"));
        g->addChild (floatParam (bandId (b, "q"), "Band " + n + " Q", centred (0.3f, 12.0f, 0.01f, 1.0f), 0.70710677f, {}));
        g->addChild (choiceParam (bandId (b, "slope"), "Band " + n + " slope", slopeChoices));
        g->addChild (switchParam (bandId (b, "dyn"), "Band " + n + " dynamic"));
        g->addChild (floatParam (bandId (b, "thresh"), "Band " + n + " threshold", range (-60.0f, 0.0f, 0.1f), -30.0f, "dB"));
        layout.add (std::move (g));
    }

    auto comp = group ("compressor", "Compressor");
    comp->addChild (switchParam (compressor::on, "Compressor on"));
    comp->addChild (floatParam (compressor::threshold, "Compressor threshold", range (-60.0f, 0.0f, 0.1f), -18.0f, "dB"));
    comp->addChild (floatParam (compressor::ratio, "Compressor ratio", centred (1.0f, 20.0f, 0.01f, 4.0f), 3.0f, ":1"));
    comp->addChild (floatParam (compressor::attack, "Compressor attack", centred (0.1f, 200.0f, 0.01f, 10.0f), 10.0f, "ms"));
    comp->addChild (floatParam (compressor::release, "Compressor release", centred (5.0f, 2000.0f, 0.1f, 150.0f), 120.0f, "ms"));
    comp->addChild (floatParam (compressor::knee, "Compressor knee", range (0.0f, 24.0f, 0.1f), 6.0f, "dB"));
    comp->addChild (floatParam (compressor::makeup, "Compressor makeup", range (0.0f, 24.0f, 0.01f), 0.0f, "dB"));
    comp->addChild (floatParam (compressor::mix, "Compressor mix", range (0.0f, 100.0f, 0.1f), 100.0f, "%"));
    layout.add (std::move (comp));

    auto trans = group ("transient", "Transient shaper");
    trans->addChild (switchParam (transient::on, "Transient shaper on"));
    trans->addChild (floatParam (transient::attack, "Transient attack", range (-100.0f, 100.0f, 0.1f), 0.0f, "%"));
    trans->addChild (floatParam (transient::sustain, "Transient sustain", range (-100.0f, 100.0f, 0.1f), 0.0f, "%"));
    layout.add (std::move (trans));

    auto sat = group ("saturation", "Saturation");
    sat->addChild (switchParam (saturation::on, "Saturation on"));
    sat->addChild (choiceParam (saturation::character, "Saturation character", characterChoices));
    sat->addChild (floatParam (saturation::drive, "Saturation drive", range (0.0f, 36.0f, 0.01f), 6.0f, "dB"));
    sat->addChild (floatParam (saturation::tone, "Saturation tone", range (-100.0f, 100.0f, 0.1f), 0.0f, "%"));
    sat->addChild (floatParam (saturation::mix, "Saturation mix", range (0.0f, 100.0f, 0.1f), 100.0f, "%"));
    layout.add (std::move (sat));

    auto wid = group ("width", "Stereo width");
    wid->addChild (switchParam (width::on, "Width on"));
    wid->addChild (floatParam (width::amount, "Width", range (0.0f, 200.0f, 0.1f), 100.0f, "%"));
    wid->addChild (floatParam (width::monoBelow, "Mono below", centred (0.0f, 500.0f, 1.0f, 120.0f), 0.0f, "Hz"));
    layout.add (std::move (wid));

    auto verb = group ("reverb", "Reverb");
    verb->addChild (switchParam (reverb::on, "Reverb on"));
    verb->addChild (floatParam (reverb::decay, "Reverb decay", centred (0.1f, 12.0f, 0.01f, 1.5f), 1.6f, "s"));
    verb->addChild (floatParam (reverb::predelay, "Reverb pre-delay", range (0.0f, 250.0f, 0.1f), 20.0f, "ms"));
    verb->addChild (floatParam (reverb::size, "Reverb size", range (0.0f, 100.0f, 0.1f), 50.0f, "%"));
    verb->addChild (floatParam (reverb::damping, "Reverb damping", range (0.0f, 100.0f, 0.1f), 50.0f, "%"));
    verb->addChild (floatParam (reverb::lowCut, "Reverb low cut", centred (20.0f, 2000.0f, 0.1f, 200.0f), 150.0f, "Hz"));
    verb->addChild (floatParam (reverb::highCut, "Reverb high cut", centred (500.0f, 20000.0f, 1.0f, 5000.0f), 9000.0f, "Hz"));
    verb->addChild (floatParam (reverb::mix, "Reverb mix", range (0.0f, 100.0f, 0.1f), 15.0f, "%"));
    layout.add (std::move (verb));

    layout.add (floatParam (trimId, "Trim", range (-24.0f, 12.0f, 0.01f), 0.0f, "dB"));
    layout.add (switchParam (bypassId, "Bypass"));
    layout.add (std::make_unique<juce::AudioParameterFloat> (stateRevisionId, "Hosted plugin edits", range (0.0f, 1.0f, 0.0f).range(), 0.0f,
                                                             juce::AudioParameterFloatAttributes().withAutomatable (false)));
    return layout;
}

Pointers::Pointers (juce::AudioProcessorValueTreeState& state)
{
    const auto raw = [&state] (const juce::ParameterID& id) {
        auto* p = state.getRawParameterValue (id.getParamID());
        jassert (p != nullptr);
        return p;
    };

    for (int b = 0; b < 8; ++b)
    {
        const auto i = (size_t) b;
        type[i] = raw (bandId (b, "type"));
        freq[i] = raw (bandId (b, "freq"));
        gain[i] = raw (bandId (b, "gain"));
        q[i] = raw (bandId (b, "q"));
        slope[i] = raw (bandId (b, "slope"));
        dyn[i] = raw (bandId (b, "dyn"));
        thresh[i] = raw (bandId (b, "thresh"));
    }

    inputTrim = raw (inputTrimId);
    trim = raw (trimId);
    bypass = raw (bypassId);
    compOn = raw (compressor::on);
    compThreshold = raw (compressor::threshold);
    compRatio = raw (compressor::ratio);
    compAttack = raw (compressor::attack);
    compRelease = raw (compressor::release);
    compKnee = raw (compressor::knee);
    compMakeup = raw (compressor::makeup);
    compMix = raw (compressor::mix);
    transOn = raw (transient::on);
    transAttack = raw (transient::attack);
    transSustain = raw (transient::sustain);
    satOn = raw (saturation::on);
    satCharacter = raw (saturation::character);
    satDrive = raw (saturation::drive);
    satTone = raw (saturation::tone);
    satMix = raw (saturation::mix);
    widthOn = raw (width::on);
    widthAmount = raw (width::amount);
    widthMonoBelow = raw (width::monoBelow);
    verbOn = raw (reverb::on);
    verbDecay = raw (reverb::decay);
    verbPredelay = raw (reverb::predelay);
    verbSize = raw (reverb::size);
    verbDamping = raw (reverb::damping);
    verbLowCut = raw (reverb::lowCut);
    verbHighCut = raw (reverb::highCut);
    verbMix = raw (reverb::mix);
}

ChainSettings Pointers::read() const noexcept
{
    ChainSettings s;

    for (size_t b = 0; b < s.bands.size(); ++b)
    {
        auto& band = s.bands[b];
        // The dynamic flag looks at the type before it is limited.
        const auto rawType = detail::roundedWithin (value (type[b]), -1000, 1000);
        band.type = static_cast<BandType> (juce::jlimit (0, 5, rawType));
        band.freqHz = value (freq[b]);
        band.gainDb = value (gain[b]);
        band.q = value (q[b]);
        const auto slopeIndex = detail::roundedWithin (value (slope[b]), 0, 2);
        band.slopeDbOct = slopeIndex < 1 ? 12 : (slopeIndex == 1 ? 18 : 24);
        band.dynamic = rawType == static_cast<int> (BandType::Bell) && isOn (dyn[b]);
        band.thresholdDb = value (thresh[b]);
    }

    auto& c = s.compressor;
    c.enabled = isOn (compOn);
    c.thresholdDb = value (compThreshold);
    c.ratio = value (compRatio);
    c.attackMs = value (compAttack);
    c.releaseMs = value (compRelease);
    c.kneeDb = value (compKnee);
    c.makeupDb = value (compMakeup);
    c.mixPct = value (compMix);

    s.transient.enabled = isOn (transOn);
    s.transient.attackPct = value (transAttack);
    s.transient.sustainPct = value (transSustain);

    auto& sat = s.saturation;
    sat.enabled = isOn (satOn);
    sat.character = static_cast<SaturationCharacter> (detail::roundedWithin (value (satCharacter), 0, 2));
    sat.driveDb = value (satDrive);
    sat.tonePct = value (satTone);
    sat.mixPct = value (satMix);

    s.width.enabled = isOn (widthOn);
    s.width.widthPct = value (widthAmount);
    const auto monoBelow = value (widthMonoBelow);
    s.width.monoBelowHz = monoBelow < 20.0f ? 0.0f : monoBelow;

    auto& r = s.reverb;
    r.enabled = isOn (verbOn);
    r.decayS = value (verbDecay);
    r.predelayMs = value (verbPredelay);
    r.sizePct = value (verbSize);
    r.dampingPct = value (verbDamping);
    r.lowCutHz = value (verbLowCut);
    r.highCutHz = value (verbHighCut);
    r.mixPct = value (verbMix);

    s.inputTrimDb = value (inputTrim);
    s.trimDb = value (trim);
    s.bypassed = isOn (bypass);
    return s;
}

void writeNatural (juce::AudioProcessorValueTreeState& state, const juce::ParameterID& id, float natural)
{
    auto* parameter = state.getParameter (id.getParamID());
    if (parameter == nullptr)
        return;

    const auto normalised = parameter->convertTo0to1 (natural);
    if (std::abs (normalised - parameter->getValue()) < 1.0e-7f)
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}

void write (juce::AudioProcessorValueTreeState& state, const Pointers&, const ChainSettings& s)
{
    const auto set = [&state] (const juce::ParameterID& id, float natural) { writeNatural (state, id, natural); };
    const auto flag = [] (bool on) { return on ? 1.0f : 0.0f; };

    for (int b = 0; b < 8; ++b)
    {
        const auto& band = s.bands[(size_t) b];
        set (bandId (b, "type"), (float) static_cast<int> (band.type));
        set (bandId (b, "freq"), band.freqHz);
        set (bandId (b, "gain"), band.gainDb);
        set (bandId (b, "q"), band.q);
        set (bandId (b, "slope"), band.slopeDbOct < 13 ? 0.0f : (band.slopeDbOct <= 18 ? 1.0f : 2.0f));
        set (bandId (b, "dyn"), flag (band.dynamic));
        set (bandId (b, "thresh"), band.thresholdDb);
    }

    const auto& c = s.compressor;
    set (compressor::threshold, c.thresholdDb);
    set (compressor::ratio, c.ratio);
    set (compressor::attack, c.attackMs);
    set (compressor::release, c.releaseMs);
    set (compressor::knee, c.kneeDb);
    set (compressor::makeup, c.makeupDb);
    set (compressor::mix, c.mixPct);
    set (compressor::on, flag (c.enabled));

    set (transient::attack, s.transient.attackPct);
    set (transient::sustain, s.transient.sustainPct);
    set (transient::on, flag (s.transient.enabled));

    const auto& sat = s.saturation;
    set (saturation::character, (float) static_cast<int> (sat.character));
    set (saturation::drive, sat.driveDb);
    set (saturation::tone, sat.tonePct);
    set (saturation::mix, sat.mixPct);
    set (saturation::on, flag (sat.enabled));

    set (width::amount, s.width.widthPct);
    set (width::monoBelow, s.width.monoBelowHz);
    set (width::on, flag (s.width.enabled));

    const auto& r = s.reverb;
    set (reverb::decay, r.decayS);
    set (reverb::predelay, r.predelayMs);
    set (reverb::size, r.sizePct);
    set (reverb::damping, r.dampingPct);
    set (reverb::lowCut, r.lowCutHz);
    set (reverb::highCut, r.highCutHz);
    set (reverb::mix, r.mixPct);
    set (reverb::on, flag (r.enabled));

    set (inputTrimId, s.inputTrimDb);
    set (trimId, s.trimDb);
    set (bypassId, flag (s.bypassed));
}

} // namespace mxo::fenloParams
