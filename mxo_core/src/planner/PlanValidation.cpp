#include <mxo_core/planner/PlanValidation.h>

#include <mxo_core/planner/PlanCompiler.h>

#include "ValidationPass.h"

#include <array>
#include <cmath>
#include <set>

namespace mxo
{
namespace
{
    using validation::moveLabel;
    using validation::Pass;

    const TrackFacts* factsOf (const ValidationContext& context, const juce::String& id)
    {
        for (const auto& track : context.tracks)
            if (track.id == id)
                return &track;
        return nullptr;
    }

    bool isEqualiserKind (MoveType type)
    {
        return type >= MoveType::EqHighPass && type <= MoveType::EqDynamicBell;
    }

    bool isTrimKind (MoveType type)
    {
        return type == MoveType::GainTrim || type == MoveType::GainInput;
    }

    // A range bound as the model reads it: a whole number when it is one, else two decimals.
    juce::String boundText (double bound)
    {
        const auto nearest = std::round (bound);
        if (std::abs (bound - nearest) <= 1.0e-9)
            return juce::String (static_cast<juce::int64> (nearest));
        return juce::String (bound, 2);
    }

    struct Range
    {
        double lowest, highest;
    };

    std::optional<Range> rangeOf (const juce::String& setting, MoveType type)
    {
        static const std::map<juce::String, Range> ranges {
            { "freq_hz", { 20.0, 20000.0 } },      { "q", { 0.3, 12.0 } },           { "threshold_db", { -60.0, 0.0 } },
            { "ratio", { 1.1, 20.0 } },            { "attack_ms", { 0.1, 100.0 } },  { "release_ms", { 10.0, 1000.0 } },
            { "knee_db", { 0.0, 18.0 } },          { "makeup_db", { 0.0, 24.0 } },   { "attack_pct", { -100.0, 100.0 } },
            { "sustain_pct", { -100.0, 100.0 } },  { "tone_pct", { -100.0, 100.0 } }, { "drive_db", { 0.0, 36.0 } },
            { "width_pct", { 0.0, 200.0 } },       { "mono_below_hz", { 0.0, 500.0 } }, { "decay_s", { 0.2, 8.0 } },
            { "predelay_ms", { 0.0, 200.0 } },     { "size_pct", { 0.0, 100.0 } },   { "damping_pct", { 0.0, 100.0 } },
            { "low_cut_hz", { 20.0, 1000.0 } },    { "high_cut_hz", { 1000.0, 20000.0 } },
        };

        if (setting == "mix_pct")
            return Range { type == MoveType::DynCompressor ? 10.0 : 0.0, 100.0 };
        if (setting == "gain_db")
            return isTrimKind (type) ? Range { -24.0, 12.0 } : Range { -18.0, 18.0 };
        if (const auto found = ranges.find (setting); found != ranges.end())
            return found->second;
        return std::nullopt; // slope_db_oct: a set of values, no range
    }

    bool isUserOwned (const ChainSettings& settings, int section)
    {
        const auto* owner = ownerOf (settings, section);
        return owner != nullptr && *owner != Owner::Ai;
    }

    double settingOr (const Move& move, const char* name, double fallback)
    {
        const auto found = move.settings.find (name);
        return found == move.settings.end() ? fallback : found->second;
    }

    // How far a compressor with these settings brings down a peak at `peak` dBFS.
    double reductionOn (double peak, const Move& move)
    {
        const auto threshold = settingOr (move, "threshold_db", 0.0);
        const auto ratio = settingOr (move, "ratio", 1.0);
        const auto knee = settingOr (move, "knee_db", 0.0);

        const auto over = peak - threshold;
        const auto slope = 1.0 / std::max (ratio, 1.0) - 1.0;
        auto out = peak;
        if (knee > 0.0 && knee / 2.0 >= std::abs (over))
            out = peak + slope * std::pow (knee / 2.0 + over, 2.0) / (2.0 * knee);
        else if (over > 0.0)
            out = peak + slope * over;
        return std::max (peak - out, 0.0);
    }

    struct PlannedTrims
    {
        std::optional<double> input, output;
    };

    void checkPlan (const MixPlan& plan, const ValidationContext& context, Pass& pass)
    {
        if (! (plan.confidence >= 0.0 && plan.confidence <= 1.0))
            pass.add ("invalid_confidence", -1, "confidence must be between 0 and 1");
        else if (plan.confidence < 0.60)
            pass.add ("low_confidence", -1,
                      "Confidence " + juce::String (plan.confidence, 2) + " is below 0.60: ask the user with ask_user instead of proposing");

        if (plan.moves.empty())
            pass.add ("no_moves", -1, "A plan needs at least one move");

        if (plan.explain.trim().isEmpty())
            pass.add ("missing_explain", -1, "explain must summarise the plan in one sentence");

        for (const auto& id : plan.targets)
        {
            const auto* track = factsOf (context, id);
            if (track == nullptr)
                pass.add ("unknown_track", -1, "Target '" + id + "' is not a track_id from list_tracks");
            else if (! track->inScope)
                pass.add ("out_of_scope", -1,
                          track->name + " is not in scope for this request: the user did not name or confirm it. "
                                        "Suggest the change in your reply instead, or ask with ask_user");
            else if (track->kind == 1)
                pass.add ("not_an_audio_fenlo", -1,
                          track->name + " carries a Fenlo MIDI, which cannot process audio. "
                                        "Tone moves need a Fenlo after the instrument, or Fenlo Instrument in its place");
        }
    }

    // The checks of the settings a chain move carries.
    void checkSettings (const Move& move, int index, Pass& pass)
    {
        const auto label = moveLabel (index);
        const auto kind = toString (move.type);
        const auto& list = requiredSettings (move.type);

        for (const auto& name : list)
            if (move.settings.count (name) == 0)
                pass.add ("missing_field", index, label + " (" + kind + ") needs the setting " + name);

        for (const auto& [name, value] : move.settings)
            if (! list.contains (name))
                pass.add ("unexpected_field", index, label + " (" + kind + ") does not take " + name + "; remove it");

        if (move.type == MoveType::ColorSaturation && ! move.character)
            pass.add ("missing_field", index, label + " (color.saturation) needs character: tape, tube or clip");
        else if (move.type != MoveType::ColorSaturation && move.character)
            pass.add ("unexpected_field", index, label + " must set character to null");

        if (move.type == MoveType::ModuleOff && ! move.module)
            pass.add ("missing_field", index, label + " (module.off) needs module");
        else if (move.type != MoveType::ModuleOff && move.module)
            pass.add ("unexpected_field", index, label + " must set module to null");

        for (const auto& [name, value] : move.settings)
        {
            if (! list.contains (name))
                continue;

            if (! std::isfinite (value))
                pass.add ("value_out_of_range", index, label + ": " + name + " must be a finite number");
            else if (name == "slope_db_oct")
            {
                if (value != 12.0 && value != 18.0 && value != 24.0)
                    pass.add ("invalid_slope", index, label + ": slope_db_oct must be 12, 18 or 24");
            }
            else if (name == "mono_below_hz" && value > 0.0 && value < 20.0)
                pass.add ("value_out_of_range", index, label + ": mono_below_hz must be 0 (off) or 20 to 500");
            else if (const auto range = rangeOf (name, move.type); range && (value < range->lowest || value > range->highest))
                pass.add ("value_out_of_range", index,
                          label + ": " + name + " must be " + boundText (range->lowest) + " to " + boundText (range->highest));
        }

        if (move.type == MoveType::SpaceReverb && move.settings.count ("low_cut_hz") != 0 && move.settings.count ("high_cut_hz") != 0
            && ! (move.settings.at ("low_cut_hz") < move.settings.at ("high_cut_hz")))
            pass.add ("value_out_of_range", index, label + ": low_cut_hz must be below high_cut_hz");
    }

    // Rule 16: what the analysis says of the move, and how it moves the track's peaks.
    void checkAnalysis (const Move& move, int index, const TrackFacts* track, std::map<juce::String, PlannedTrims>& trims, Pass& pass)
    {
        const auto label = moveLabel (index);
        const auto& list = requiredSettings (move.type);
        const auto holds = [&] (const char* name) { return list.contains (name) && move.settings.count (name) != 0; };
        const bool heard = track != nullptr && track->hasAudio;

        if (move.type == MoveType::StereoWidth && holds ("width_pct") && move.settings.at ("width_pct") > 100.0 && heard)
        {
            const auto corr = juce::String (track->correlation, 2);
            if (track->correlation >= 0.98f || track->width < 0.02f)
                pass.add ("mono_source", index,
                          track->name + " is effectively mono (correlation " + corr
                              + "), so widening does nothing. Suggest reverb, or a stereo source, instead");
            else if (track->correlation < 0.2f)
                pass.add ("phase_risk", index,
                          track->name + " already has weak phase correlation (" + corr
                              + "); widening it risks it collapsing in mono. Leave the width, or narrow it");
        }

        if (move.type == MoveType::DynTransient)
            pass.peaks[move.trackId].transientDb = std::max (holds ("attack_pct") ? move.settings.at ("attack_pct") : 0.0, 0.0) / 100.0 * 6.0;

        if (move.type == MoveType::DynCompressor && heard)
        {
            const auto reduction = reductionOn (track->samplePeakDbfs, move);
            const auto makeup = holds ("makeup_db") ? move.settings.at ("makeup_db") : 0.0;
            if (makeup > reduction + 0.5)
                pass.add ("makeup_exceeds_reduction", index,
                          label + ": makeup " + juce::String (makeup, 1) + " dB is more than the about " + juce::String (reduction, 1)
                              + " dB the compressor takes off the peaks; use gain.trim for a level change");
            auto& peaks = pass.peaks[move.trackId];
            peaks.makeupDb = makeup;
            peaks.reductionDb = reduction;
        }

        if (holds ("gain_db"))
        {
            const auto gain = move.settings.at ("gain_db");
            if (move.type == MoveType::GainInput)
                trims[move.trackId].input = gain;
            else if (move.type == MoveType::GainTrim)
                trims[move.trackId].output = gain;
            else if (isEqualiserKind (move.type) && gain > 0.0)
            {
                auto& peaks = pass.peaks[move.trackId];
                peaks.boostDb = std::max (peaks.boostDb, gain);
            }
        }
    }

    void checkTruePeaks (const MixPlan& plan, const ValidationContext& context, const std::map<juce::String, PlannedTrims>& trims,
                         Pass& pass)
    {
        for (const auto& id : plan.targets)
        {
            const auto* track = factsOf (context, id);
            if (track == nullptr || ! track->hasAudio)
                continue;

            const auto rise = [] (std::optional<double> planned, float present)
            { return planned && *planned - present > 0.0 ? *planned - present : 0.0; };

            const auto planned = trims.count (id) != 0 ? trims.at (id) : PlannedTrims {};
            const auto effects = pass.peaks.count (id) != 0 ? pass.peaks.at (id) : validation::PeakEffects {};
            const auto added = rise (planned.input, track->settings.inputTrimDb) + rise (planned.output, track->settings.trimDb)
                               + effects.boostDb + effects.transientDb + effects.makeupDb - effects.reductionDb;
            const auto projected = (double) track->samplePeakDbfs + 1.0 + added;
            if (added > 0.0 && projected > 0.0)
                pass.add ("true_peak", -1,
                          track->name + " peaks at " + juce::String (track->samplePeakDbfs, 1) + " dB FS; this plan would push it to about "
                              + juce::String (projected, 1)
                              + " dB FS, above 0 dBFS. Use cuts instead, or lower a trim or the makeup");
        }
    }

    void checkBands (const MixPlan& plan, const ValidationContext& context, Pass& pass)
    {
        std::map<juce::String, ChainSettings> current;
        for (const auto& track : context.tracks)
            current[track.id] = track.settings;

        for (const auto& message : PlanCompiler::compile (plan, current, 1.0).messages)
            pass.add ("no_free_band", -1, message + ". Combine moves or drop the least important one");
    }
} // namespace

const juce::StringArray& requiredSettings (MoveType type)
{
    static const juce::StringArray filter { "freq_hz", "slope_db_oct" }, bell { "freq_hz", "gain_db", "q" },
        shelf { "freq_hz", "gain_db" }, dynamicBell { "freq_hz", "gain_db", "q", "threshold_db" }, trim { "gain_db" },
        compressor { "threshold_db", "ratio", "attack_ms", "release_ms", "knee_db", "makeup_db", "mix_pct" },
        transient { "attack_pct", "sustain_pct" }, saturation { "drive_db", "tone_pct", "mix_pct" },
        width { "width_pct", "mono_below_hz" },
        reverb { "decay_s", "predelay_ms", "size_pct", "damping_pct", "low_cut_hz", "high_cut_hz", "mix_pct" }, none;

    switch (type)
    {
        case MoveType::EqHighPass:
        case MoveType::EqLowPass:       return filter;
        case MoveType::EqBell:          return bell;
        case MoveType::EqLowShelf:
        case MoveType::EqHighShelf:     return shelf;
        case MoveType::EqDynamicBell:   return dynamicBell;
        case MoveType::GainTrim:
        case MoveType::GainInput:       return trim;
        case MoveType::DynCompressor:   return compressor;
        case MoveType::DynTransient:    return transient;
        case MoveType::ColorSaturation: return saturation;
        case MoveType::StereoWidth:     return width;
        case MoveType::SpaceReverb:     return reverb;
        case MoveType::ModuleOff:
        case MoveType::PluginSet:
        case MoveType::PluginPreset:    break;
    }
    return none;
}

ValidationResult validatePlan (const MixPlan& plan, const ValidationContext& context)
{
    Pass pass;
    checkPlan (plan, context, pass);

    std::map<juce::String, PlannedTrims> trims;
    std::map<juce::String, std::set<int>> sectionsAddressed;

    for (int index = 0; index < (int) plan.moves.size(); ++index)
    {
        const auto& move = plan.moves[(size_t) index];
        const auto label = moveLabel (index);
        const auto* track = factsOf (context, move.trackId);

        if (! plan.targets.contains (move.trackId))
            pass.add ("move_target_not_listed", index, label + " uses track '" + move.trackId + "', which is not in targets");
        if (move.why.trim().isEmpty())
            pass.add ("missing_why", index, label + " needs a one-line why");
        if (move.source.trim().isEmpty()
            || ! (move.source.startsWith ("kb:") || move.source.startsWith ("analysis:") || move.source.startsWith ("user:")))
            pass.add ("missing_source", index, label + " must cite kb:<entry id>, analysis:<finding> or user:<their words>");

        if (move.type == MoveType::PluginSet || move.type == MoveType::PluginPreset)
        {
            validation::validatePluginMove (move, index, track, pass);
            continue;
        }

        checkSettings (move, index, pass);

        if (const auto section = sectionOf (move))
        {
            const auto sectionName = chainSection::name (*section);
            if (track != nullptr && isUserOwned (track->settings, *section))
                pass.add ("user_owned", index,
                          track->name + "'s " + sectionName + " was set by hand: leave it as it is, or ask the user before changing it");
            if (! sectionsAddressed[move.trackId].insert (*section).second)
                pass.add ("duplicate_move", index, label + " sets the " + sectionName + " again; a Fenlo has one, so combine these into one move");
        }

        checkAnalysis (move, index, track, trims, pass);
    }

    checkTruePeaks (plan, context, trims, pass);

    if (pass.result.violations.empty())
        checkBands (plan, context, pass);
    return pass.result;
}

} // namespace mxo
