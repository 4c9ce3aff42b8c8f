#include <mxo_core/planner/MixPlan.h>

#include <mxo_core/support/Json.h>
#include <mxo_dsp/ChainSettingsJson.h>

#include <array>
#include <cmath>
#include <set>
#include <unordered_set>

namespace mxo
{
namespace
{
    constexpr std::array<const char*, numMoveTypes> moveTypeNames {
        "eq.highpass", "eq.lowpass",  "eq.bell",          "eq.low_shelf",   "eq.high_shelf", "eq.dynamic_bell",
        "gain.trim",   "gain.input",  "dyn.compressor",   "dyn.transient",  "color.saturation",
        "stereo.width", "space.reverb", "module.off",     "plugin.set",     "plugin.preset"
    };

    constexpr std::array<const char*, 5> moduleNames { "compressor", "transient", "saturation", "width", "reverb" };

    // The plan's keys, made once: an identifier made from a text looks it up in JUCE's shared pool.
    namespace key
    {
        const juce::Identifier intent ("intent"), explain ("explain"), confidence ("confidence"), targets ("targets"),
            moves ("moves"), trackId ("track_id"), why ("why"), source ("source"), type ("type"), settings ("settings"),
            character ("character"), module ("module"), pluginId ("plugin_id"), preset ("preset"),
            pluginSettings ("plugin_settings"), parameterId ("parameter_id"), choice ("choice"), value ("value"),
            name ("name"), enabled ("enabled");
    } // namespace key

    // Whether a name is one of the move setting names; a hashed set, as plans carry many settings.
    bool isMoveSettingName (const juce::String& name)
    {
        struct Hash
        {
            size_t operator() (const juce::String& text) const noexcept { return text.hash(); }
        };
        static const auto names = []
        {
            std::unordered_set<juce::String, Hash> set;
            for (const auto& n : allMoveSettingNames())
                set.insert (n);
            return set;
        }();
        return names.count (name) != 0;
    }

    juce::var textOrNull (const juce::String& text)
    {
        return text.isEmpty() ? juce::var() : juce::var (text);
    }

    // Each of the inner reader's faults, behind the outer reader's context.
    void passOn (const json::Reader& inner, json::Reader& outer)
    {
        for (const auto& error : inner.errors)
            outer.fail (error);
    }

    void readSettings (const juce::var& element, const juce::String& context, Move& move, json::Reader& moveReader)
    {
        json::Reader reader (element, context);
        const auto name = reader.requiredString (key::name);
        const auto value = json::finiteNumber (element[key::value]);
        if (! value)
            reader.fail ("'value' must be a finite number");

        if (name)
        {
            if (! isMoveSettingName (*name))
                reader.fail ("unknown setting '" + *name + "'");
            else if (move.settings.count (*name) != 0)
                reader.fail ("sets '" + *name + "' more than once");
            else if (value)
                move.settings[*name] = *value;
        }
        passOn (reader, moveReader);
    }

    Move readMove (const juce::var& element, int index, json::Reader& planReader)
    {
        const auto context = "moves[" + juce::String (index) + "]";
        json::Reader reader (element, context);
        Move move;

        if (auto text = reader.requiredString (key::trackId))
            move.trackId = *text;
        if (auto text = reader.requiredString (key::why))
            move.why = *text;
        if (auto text = reader.requiredString (key::source))
            move.source = *text;

        if (auto text = reader.requiredString (key::type))
        {
            if (auto type = moveTypeFromString (*text))
                move.type = *type;
            else
                reader.fail ("unknown move type '" + *text + "'");
        }

        if (const auto* settings = reader.requiredArray (key::settings))
            for (int j = 0; j < settings->size(); ++j)
                readSettings (settings->getReference (j), context + ".settings[" + juce::String (j) + "]", move, reader);

        if (auto text = reader.nullableString (key::character); text && *text)
        {
            if (auto character = saturationCharacterFromString (**text))
                move.character = character;
            else
                reader.fail ("unknown character '" + **text + "'");
        }

        if (auto text = reader.nullableString (key::module); text && *text)
        {
            if (auto module = moduleKindFromString (**text))
                move.module = module;
            else
                reader.fail ("unknown module '" + **text + "'");
        }

        move.pluginId = element[key::pluginId].toString();
        move.preset = element[key::preset].toString();

        if (const auto* pluginSettings = element[key::pluginSettings].getArray())
        {
            for (const auto& item : *pluginSettings)
            {
                Move::PluginSetting setting;
                setting.parameterId = item[key::parameterId].toString();
                setting.choice = item[key::choice].toString();
                setting.value = json::finiteNumber (item[key::value]);
                if (setting.parameterId.isEmpty())
                    reader.fail ("every plugin setting needs a parameter_id");
                move.pluginSettings.push_back (std::move (setting));
            }
        }

        move.enabled = true;
        passOn (reader, planReader);
        return move;
    }

    juce::var moveToVar (const Move& move)
    {
        juce::Array<juce::var> pluginSettings;
        for (const auto& setting : move.pluginSettings)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty (key::parameterId, setting.parameterId);
            object->setProperty (key::value, setting.value ? juce::var (*setting.value) : juce::var());
            object->setProperty (key::choice, textOrNull (setting.choice));
            pluginSettings.add (juce::var (object));
        }

        juce::Array<juce::var> settings;
        for (const auto& [name, value] : move.settings)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty (key::name, name);
            object->setProperty (key::value, value);
            settings.add (juce::var (object));
        }

        auto* object = new juce::DynamicObject();
        object->setProperty (key::trackId, move.trackId);
        object->setProperty (key::pluginId, textOrNull (move.pluginId));
        object->setProperty (key::pluginSettings, pluginSettings);
        object->setProperty (key::preset, textOrNull (move.preset));
        object->setProperty (key::type, toString (move.type));
        object->setProperty (key::settings, settings);
        object->setProperty (key::character, move.character ? juce::var (toString (*move.character)) : juce::var());
        object->setProperty (key::module, move.module ? juce::var (toString (*move.module)) : juce::var());
        object->setProperty (key::why, move.why);
        object->setProperty (key::source, move.source);
        object->setProperty (key::enabled, move.enabled);
        return juce::var (object);
    }
} // namespace

juce::String toString (MoveType type)
{
    const auto index = static_cast<std::size_t> (type);
    return index < moveTypeNames.size() ? juce::String (moveTypeNames[index]) : juce::String();
}

std::optional<MoveType> moveTypeFromString (const juce::String& text)
{
    for (std::size_t i = 0; i < moveTypeNames.size(); ++i)
        if (text == moveTypeNames[i])
            return static_cast<MoveType> (i);
    return std::nullopt;
}

std::optional<int> sectionOf (const Move& move)
{
    switch (move.type)
    {
        case MoveType::DynCompressor:   return chainSection::compressor;
        case MoveType::DynTransient:    return chainSection::transient;
        case MoveType::ColorSaturation: return chainSection::saturation;
        case MoveType::StereoWidth:     return chainSection::width;
        case MoveType::SpaceReverb:     return chainSection::reverb;
        case MoveType::GainInput:       return chainSection::inputTrim;
        case MoveType::GainTrim:        return chainSection::outputTrim;
        case MoveType::ModuleOff:
            if (move.module)
                return chainSection::compressor + static_cast<int> (*move.module);
            return std::nullopt;
        case MoveType::EqHighPass:
        case MoveType::EqLowPass:
        case MoveType::EqBell:
        case MoveType::EqLowShelf:
        case MoveType::EqHighShelf:
        case MoveType::EqDynamicBell:
        case MoveType::PluginSet:
        case MoveType::PluginPreset:
            break;
    }
    return std::nullopt;
}

const juce::StringArray& allMoveSettingNames()
{
    static const juce::StringArray names {
        "freq_hz",    "gain_db",     "q",           "slope_db_oct", "threshold_db", "ratio",
        "attack_ms",  "release_ms",  "knee_db",     "makeup_db",    "mix_pct",      "attack_pct",
        "sustain_pct", "drive_db",   "tone_pct",    "width_pct",    "mono_below_hz", "decay_s",
        "predelay_ms", "size_pct",   "damping_pct", "low_cut_hz",   "high_cut_hz"
    };
    return names;
}

juce::String toString (ModuleKind module)
{
    const auto index = static_cast<std::size_t> (module);
    return index < moduleNames.size() ? juce::String (moduleNames[index]) : juce::String();
}

std::optional<ModuleKind> moduleKindFromString (const juce::String& text)
{
    for (std::size_t i = 0; i < moduleNames.size(); ++i)
        if (text == moduleNames[i])
            return static_cast<ModuleKind> (i);
    return std::nullopt;
}

juce::String MixPlan::parse (const juce::var& input, MixPlan& plan)
{
    json::Reader reader (input, "propose_plan");
    MixPlan read;

    if (auto text = reader.requiredString (key::intent))
        read.intent = *text;
    if (auto text = reader.requiredString (key::explain))
        read.explain = *text;
    read.confidence = reader.requiredNumber (key::confidence);

    if (const auto* targets = reader.requiredArray (key::targets))
    {
        std::set<juce::String> seen;
        for (const auto& target : *targets)
        {
            if (target.isString())
            {
                if (seen.insert (target.toString()).second)
                    read.targets.add (target.toString());
            }
            else
                reader.fail ("every target must be a track_id string");
        }
    }

    if (const auto* moves = reader.requiredArray (key::moves))
        for (int i = 0; i < moves->size(); ++i)
            read.moves.push_back (readMove (moves->getReference (i), i, reader));

    if (! reader.errors.isEmpty())
        return reader.errors.joinIntoString ("\n");

    plan = std::move (read);
    return {};
}

juce::var MixPlan::toVar() const
{
    juce::Array<juce::var> targetList;
    for (const auto& target : targets)
        targetList.add (target);

    juce::Array<juce::var> moveList;
    for (const auto& move : moves)
        moveList.add (moveToVar (move));

    auto* object = new juce::DynamicObject();
    object->setProperty (key::intent, intent);
    object->setProperty (key::targets, targetList);
    object->setProperty (key::moves, moveList);
    object->setProperty (key::confidence, confidence);
    object->setProperty (key::explain, explain);
    return juce::var (object);
}

} // namespace mxo
