#include <mxo_core/planner/PlanCompiler.h>

#include <mxo_dsp/VarNumbers.h>

#include <array>
#include <cmath>

namespace mxo
{
namespace
{
    // How a kind's setting acts at an amount: scaled around a neutral value, then limited.
    struct Scaling
    {
        const char* name = nullptr;
        double neutral = 0.0;
        double lowest = 0.0, highest = 0.0;
    };

    // The band an equaliser move seeks and writes.
    struct BandTarget
    {
        BandType type;
        std::optional<bool> dynamicMustBe; // compared only where the kind asks
        bool dynamic;                      // what the chosen band is written with
        bool limited;                      // within a third of an octave of the move's frequency
    };

    // What each move kind does, in the order of MoveType.
    struct Kind
    {
        std::array<Scaling, 2> scalings {};
        std::optional<BandTarget> band;
    };

    constexpr Scaling bandGain { "gain_db", 0.0, -18.0, 18.0 };
    constexpr Scaling trimGain { "gain_db", 0.0, -24.0, 12.0 };

    const std::array<Kind, numMoveTypes> kinds { {
        { { bandGain }, BandTarget { BandType::HighPass, std::nullopt, false, false } },
        { { bandGain }, BandTarget { BandType::LowPass, std::nullopt, false, false } },
        { { bandGain }, BandTarget { BandType::Bell, false, false, true } },
        { { bandGain }, BandTarget { BandType::LowShelf, std::nullopt, false, true } },
        { { bandGain }, BandTarget { BandType::HighShelf, std::nullopt, false, true } },
        { { bandGain }, BandTarget { BandType::Bell, true, true, true } },
        { { trimGain }, std::nullopt },
        { { trimGain }, std::nullopt },
        { { Scaling { "ratio", 1.0, 1.1, 20.0 }, Scaling { "makeup_db", 0.0, 0.0, 24.0 } }, std::nullopt },
        { { Scaling { "attack_pct", 0.0, -100.0, 100.0 }, Scaling { "sustain_pct", 0.0, -100.0, 100.0 } }, std::nullopt },
        { { Scaling { "drive_db", 0.0, 0.0, 36.0 } }, std::nullopt },
        { { Scaling { "width_pct", 100.0, 0.0, 200.0 } }, std::nullopt },
        { { Scaling { "mix_pct", 0.0, 0.0, 100.0 } }, std::nullopt },
        {}, // module.off: scales nothing
        {}, // plug-in moves are compiled elsewhere
        {},
    } };

    const Kind& kindOf (MoveType type)
    {
        return kinds[juce::jlimit<std::size_t> (0, kinds.size() - 1, static_cast<std::size_t> (type))];
    }

    template <typename Section>
    struct FieldSetting
    {
        const char* name;
        float Section::*field;
    };

    constexpr std::array<FieldSetting<CompressorSettings>, 7> compressorFields { {
        { "threshold_db", &CompressorSettings::thresholdDb },
        { "ratio", &CompressorSettings::ratio },
        { "attack_ms", &CompressorSettings::attackMs },
        { "release_ms", &CompressorSettings::releaseMs },
        { "knee_db", &CompressorSettings::kneeDb },
        { "makeup_db", &CompressorSettings::makeupDb },
        { "mix_pct", &CompressorSettings::mixPct },
    } };

    constexpr std::array<FieldSetting<TransientSettings>, 2> transientFields { {
        { "attack_pct", &TransientSettings::attackPct },
        { "sustain_pct", &TransientSettings::sustainPct },
    } };

    constexpr std::array<FieldSetting<SaturationSettings>, 3> saturationFields { {
        { "drive_db", &SaturationSettings::driveDb },
        { "tone_pct", &SaturationSettings::tonePct },
        { "mix_pct", &SaturationSettings::mixPct },
    } };

    constexpr std::array<FieldSetting<WidthSettings>, 2> widthFields { {
        { "width_pct", &WidthSettings::widthPct },
        { "mono_below_hz", &WidthSettings::monoBelowHz },
    } };

    constexpr std::array<FieldSetting<ReverbSettings>, 7> reverbFields { {
        { "decay_s", &ReverbSettings::decayS },
        { "predelay_ms", &ReverbSettings::predelayMs },
        { "size_pct", &ReverbSettings::sizePct },
        { "damping_pct", &ReverbSettings::dampingPct },
        { "low_cut_hz", &ReverbSettings::lowCutHz },
        { "high_cut_hz", &ReverbSettings::highCutHz },
        { "mix_pct", &ReverbSettings::mixPct },
    } };

    using Effective = std::map<juce::String, double>;

    juce::String moveLabel (int n)
    {
        return "Move " + juce::String (n);
    }

    juce::String setByHand (int n, int section)
    {
        return moveLabel (n) + ": the " + chainSection::name (section) + " was set by hand";
    }

    // One section move on one section record: switched on (or off), the settings it carries written,
    // the section marked as the assistant's. Sections the user set by hand are left alone.
    template <typename Section, std::size_t numFields>
    void applySection (Section& section, int sectionNumber, const std::array<FieldSetting<Section>, numFields>& fields,
                       const Move& move, const Effective& effective, int n, juce::StringArray& messages)
    {
        if (section.owner != Owner::Ai)
        {
            messages.add (setByHand (n, sectionNumber));
            return;
        }

        if (move.type == MoveType::ModuleOff)
        {
            section.enabled = false;
        }
        else
        {
            section.enabled = true;
            for (const auto& [name, field] : fields)
                section.*field = valueOf (effective, name, section.*field);
        }
        section.owner = Owner::Ai;
    }

    void applyTrim (float& level, Owner& owner, int section, const Effective& effective, int n, juce::StringArray& messages)
    {
        if (owner != Owner::Ai)
        {
            messages.add (setByHand (n, section));
            return;
        }
        level = valueOf (effective, "gain_db", 0.0f);
        owner = Owner::Ai;
    }

    using TakenBands = std::array<bool, ChainSettings::numBands>;

    void applyBand (ChainSettings& working, TakenBands& taken, const Move& move, const Effective& effective, int n,
                    juce::StringArray& messages)
    {
        const auto target = *kindOf (move.type).band;
        const auto f = valueOf (effective, "freq_hz", 1000.0f);

        int chosen = -1;
        auto best = 1.0e9;
        for (int i = 0; i < ChainSettings::numBands; ++i)
        {
            const auto& band = working.bands[(std::size_t) i];
            if (taken[(std::size_t) i] || band.type != target.type || band.owner != Owner::Ai)
                continue;
            if (target.dynamicMustBe && band.dynamic != *target.dynamicMustBe)
                continue;

            const auto distance = std::abs (std::log2 ((double) band.freqHz / (double) f));
            if ((! target.limited || distance <= 1.0 / 3.0) && distance < best)
            {
                best = distance;
                chosen = i;
            }
        }

        for (int i = 0; chosen < 0 && i < ChainSettings::numBands; ++i)
            if (! taken[(std::size_t) i] && working.bands[(std::size_t) i].type == BandType::Off)
                chosen = i;

        if (chosen < 0)
        {
            messages.add ("No free EQ band for " + moveLabel (n).toLowerCase() + " (the Fenlo has "
                          + juce::String (ChainSettings::numBands) + " bands)");
            return;
        }

        auto& band = working.bands[(std::size_t) chosen];
        band.type = target.type;
        band.freqHz = f;
        band.gainDb = valueOf (effective, "gain_db", 0.0f);
        band.q = valueOf (effective, "q", 0.70710677f);
        band.slopeDbOct = detail::toInt32 (std::round ((double) valueOf (effective, "slope_db_oct", 12.0f)));
        band.dynamic = target.dynamic;
        band.thresholdDb = valueOf (effective, "threshold_db", -30.0f);
        band.owner = Owner::Ai;
        taken[(std::size_t) chosen] = true;
    }

    // A move on one of the switched sections or a trim; the section is sectionOf the move.
    void applySectionMove (ChainSettings& working, int section, const Move& move, const Effective& effective, int n,
                           juce::StringArray& messages)
    {
        switch (section)
        {
            case chainSection::compressor:
                applySection (working.compressor, section, compressorFields, move, effective, n, messages);
                break;
            case chainSection::transient:
                applySection (working.transient, section, transientFields, move, effective, n, messages);
                break;
            case chainSection::saturation:
                if (working.saturation.owner == Owner::Ai && move.type != MoveType::ModuleOff && move.character)
                    working.saturation.character = *move.character;
                applySection (working.saturation, section, saturationFields, move, effective, n, messages);
                break;
            case chainSection::width:
                applySection (working.width, section, widthFields, move, effective, n, messages);
                break;
            case chainSection::reverb:
                applySection (working.reverb, section, reverbFields, move, effective, n, messages);
                break;
            case chainSection::inputTrim:
                applyTrim (working.inputTrimDb, working.inputTrimOwner, section, effective, n, messages);
                break;
            case chainSection::outputTrim:
                applyTrim (working.trimDb, working.trimOwner, section, effective, n, messages);
                break;
            default:
                break;
        }
    }
} // namespace

float valueOf (const std::map<juce::String, double>& settings, const juce::String& name, float fallback)
{
    const auto found = settings.find (name);
    return found == settings.end() ? fallback : detail::toFloat (found->second);
}

std::map<juce::String, double> PlanCompiler::effectiveSettings (const Move& move, double amount)
{
    auto effective = move.settings;
    for (const auto& scaling : kindOf (move.type).scalings)
    {
        if (scaling.name == nullptr)
            continue;
        if (auto found = effective.find (scaling.name); found != effective.end())
            found->second = juce::jlimit (scaling.lowest, scaling.highest,
                                          (found->second - scaling.neutral) * amount + scaling.neutral);
    }
    return effective;
}

PlanCompiler::Result PlanCompiler::compile (const MixPlan& plan, const std::map<juce::String, ChainSettings>& current,
                                            double amount)
{
    // Per track named so far: its entry of `current`, its working settings and the bands taken.
    struct Working
    {
        const ChainSettings* before;
        ChainSettings settings;
        TakenBands taken {};
    };

    Result result;
    std::map<juce::String, Working> working;
    Working* last = nullptr; // moves of one track tend to follow each other
    const juce::String* lastTrackId = nullptr;

    for (std::size_t index = 0; index < plan.moves.size(); ++index)
    {
        const auto& move = plan.moves[index];
        const auto n = static_cast<int> (index) + 1;
        if (! move.enabled || move.type == MoveType::PluginSet || move.type == MoveType::PluginPreset)
            continue;

        if (last == nullptr || move.trackId != *lastTrackId)
        {
            if (auto known = working.find (move.trackId); known != working.end())
            {
                last = &known->second;
                lastTrackId = &known->first;
            }
            else if (auto track = current.find (move.trackId); track != current.end())
            {
                auto added = working.emplace (move.trackId, Working { &track->second, track->second }).first;
                last = &added->second;
                lastTrackId = &added->first;
            }
            else
            {
                result.messages.add (moveLabel (n) + " targets an unknown track");
                continue;
            }
        }

        auto& settings = last->settings;
        const auto effective = effectiveSettings (move, amount);

        if (kindOf (move.type).band)
            applyBand (settings, last->taken, move, effective, n, result.messages);
        else if (const auto section = sectionOf (move))
            applySectionMove (settings, *section, move, effective, n, result.messages);
        else
            result.messages.add (moveLabel (n) + " names no processor"); // a "module.off" without its module
    }

    result.changes.reserve (working.size());
    for (const auto& [trackId, track] : working)
        result.changes.push_back ({ trackId, *track.before, track.settings.sanitised() });
    return result;
}

} // namespace mxo
