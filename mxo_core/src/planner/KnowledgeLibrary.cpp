#include <mxo_core/planner/KnowledgeLibrary.h>

#include <mxo_core/planner/MixPlan.h>
#include <mxo_core/support/Json.h>
#include <mxo_dsp/VarNumbers.h>

#include <algorithm>

namespace mxo
{
namespace
{
    juce::StringArray stringList (const juce::var& value)
    {
        juce::StringArray list;
        if (const auto* items = value.getArray())
            for (const auto& item : *items)
                list.add (item.toString());
        return list;
    }

    int versionOf (const juce::var& document)
    {
        return detail::hasMember (document, "version") ? detail::toInt32 (document["version"]) : 1;
    }

    // A band's text of a banded parameter: "{n}" the band, "{i}" the band less one.
    juce::String expand (const juce::String& text, int band)
    {
        return text.replace ("{n}", juce::String (band)).replace ("{i}", juce::String (band - 1));
    }

    juce::String comparable (const juce::String& text)
    {
        return text.trim().toLowerCase();
    }

    struct Reading
    {
        KnowledgeLibrary library;
        juce::String error; // empty while all is well

        bool fail (const juce::String& name, const juce::String& message)
        {
            error = "Library " + name + ": " + message;
            return false;
        }
    };

    bool readMap (const juce::String& name, const juce::var& document, Reading& reading)
    {
        PluginMap map;
        map.id = document["id"].toString();
        map.version = versionOf (document);
        map.names = stringList (document["plugin"]["names"]);
        map.makers = stringList (document["plugin"]["makers"]);
        map.instrument = document["kind"].toString() == "instrument";
        map.summary = document["summary"].toString();
        map.notes = stringList (document["notes"]);
        map.reviewStatus = document["review"]["status"].toString();

        if (map.id.isEmpty() || map.names.isEmpty())
            return reading.fail (name, "map is missing its id or plugin names");

        const auto* parameters = document["parameters"].getArray();
        if (parameters == nullptr)
            return reading.fail (name, map.id + " has no parameters");

        for (const auto& object : *parameters)
        {
            PluginMap::Parameter parameter;
            parameter.role = object["role"].toString();
            parameter.unit = object["unit"].toString();
            parameter.note = object["note"].toString();
            parameter.offLimits = detail::toBool (object["off_limits"]);
            if (! pluginMapRoles().contains (parameter.role))
                return reading.fail (name, map.id + ": unknown role '" + parameter.role + "'");

            if (const auto* range = object["useful_range"].getArray(); range != nullptr && range->size() == 2)
                parameter.usefulRange = std::make_pair (detail::toDouble (range->getReference (0)), detail::toDouble (range->getReference (1)));

            parameter.name = object["name"].toString();
            parameter.id = object["id"].toString();
            if (parameter.name.isEmpty() == parameter.id.isEmpty())
                return reading.fail (name, map.id + ": a parameter needs exactly one of name or id");

            const auto* bands = object["bands"].getArray();
            if (bands == nullptr || bands->size() != 2)
            {
                map.parameters.push_back (parameter);
                continue;
            }

            const auto first = detail::toInt32 (bands->getReference (0));
            const auto last = detail::toInt32 (bands->getReference (1));
            if (first < 1 || last < first)
                return reading.fail (name, map.id + ": bands must run upwards from 1");

            for (int band = first; band <= last; ++band)
            {
                auto banded = parameter;
                banded.band = band;
                banded.name = expand (parameter.name, band);
                banded.id = expand (parameter.id, band);
                map.parameters.push_back (std::move (banded));
            }
        }

        reading.library.maps.push_back (std::move (map));
        return true;
    }

    bool readRoles (const juce::String& name, const juce::var& document, Reading& reading)
    {
        const auto* roles = document["roles"].getArray();
        if (roles == nullptr)
            return reading.fail (name, "missing 'roles'");

        for (const auto& r : *roles)
        {
            InstrumentRole role { r["id"].toString(), r["display"].toString(), r["family"].toString(), {} };
            for (const auto& alias : stringList (r["aliases"]))
                role.aliases.add (alias.toLowerCase().trim());
            if (role.id.isEmpty())
                return reading.fail (name, "a role has no id");
            reading.library.roles.push_back (std::move (role));
        }
        return true;
    }

    bool readIds (const juce::String& name, const juce::var& list, juce::StringArray& ids, Reading& reading)
    {
        const auto* items = list.getArray();
        if (items == nullptr)
            return reading.fail (name, "missing list");
        for (const auto& item : *items)
            ids.add (item["id"].toString());
        return true;
    }

    bool readEntry (const juce::String& name, const juce::var& document, Reading& reading)
    {
        LibraryEntry entry;
        entry.id = document["id"].toString();
        entry.version = versionOf (document);
        entry.instrument = document["instrument"].toString();
        entry.goals = stringList (document["goals"]);
        entry.genres = stringList (document["genres"]);
        entry.move = document["move"];
        entry.genreModifiers = document["genre_modifiers"];
        entry.condition = document["condition"];
        entry.conflicts = stringList (document["conflicts"]);
        entry.rationale = document["rationale"].toString();
        entry.reviewStatus = document["review"]["status"].toString();

        if (entry.id.isEmpty() || entry.instrument.isEmpty() || ! detail::isJsonObject (entry.move) || entry.goals.isEmpty())
            return reading.fail (name, "entry is missing id, instrument, goals or move");

        const auto type = entry.move["type"].toString();
        if (! moveTypeFromString (type))
            return reading.fail (name, "unknown move type " + type);

        reading.library.entries.push_back (std::move (entry));
        return true;
    }

    bool readDocument (const juce::String& name, const juce::String& text, Reading& reading)
    {
        const auto parsed = json::parse (text);
        if (! parsed || ! detail::isJsonObject (*parsed))
            return reading.fail (name, "not a JSON object");

        if (name.endsWith (".map.json"))
            return readMap (name, *parsed, reading);
        if (name == "roles.json")
            return readRoles (name, *parsed, reading);
        if (name == "goals.json")
            return readIds (name, (*parsed)["goals"], reading.library.goals, reading);
        if (name == "genres.json")
            return readIds (name, (*parsed)["genres"], reading.library.genres, reading);
        return readEntry (name, *parsed, reading);
    }

    const InstrumentRole* roleOf (const std::vector<InstrumentRole>& roles, const juce::String& id)
    {
        for (const auto& role : roles)
            if (role.id == id)
                return &role;
        return nullptr;
    }

    // The entry's move with the genre's modifiers laid over a deep copy of it.
    void adjust (const LibraryEntry& entry, const juce::String& genre, KnowledgeLibrary::Match& match)
    {
        match.move = entry.move.clone();
        auto* modifiers = entry.genreModifiers[juce::Identifier (genre.isEmpty() ? "unspecified" : genre)].getDynamicObject();
        auto* move = match.move.getDynamicObject();
        if (modifiers == nullptr || move == nullptr)
            return;

        for (const auto& property : modifiers->getProperties())
        {
            if (property.name == juce::Identifier ("note"))
            {
                match.genreNote = property.value.toString();
            }
            else if (property.name == juce::Identifier ("settings") && detail::isJsonObject (property.value))
            {
                const auto& present = move->getProperty ("settings");
                auto settings = detail::isJsonObject (present) ? present.clone() : property.value.clone();
                if (detail::isJsonObject (present))
                    for (const auto& setting : property.value.getDynamicObject()->getProperties())
                        settings.getDynamicObject()->setProperty (setting.name, setting.value.clone());
                move->setProperty ("settings", settings);
            }
            else
            {
                move->setProperty (property.name, property.value.clone());
            }
        }
    }

    // An entry's score for the lookup, or nothing when it does not fit.
    std::optional<double> scoreOf (const LibraryEntry& entry, const juce::String& goal, const juce::String& genre)
    {
        if (genre != "unspecified" && ! entry.genres.contains ("*") && ! entry.genres.contains (genre))
            return std::nullopt;

        auto best = 0.0;
        for (const auto& entryGoal : entry.goals)
            best = std::max (best, KnowledgeLibrary::goalAffinity (goal, entryGoal));
        if (best > 0.0)
            return best;
        if (entry.condition["kind"].toString() == "always_in_mix")
            return 0.25;
        return std::nullopt;
    }

    juce::var arrayOf (const juce::StringArray& texts)
    {
        juce::Array<juce::var> list;
        for (const auto& text : texts)
            list.add (text);
        return list;
    }
} // namespace

const juce::StringArray& pluginMapRoles()
{
    static const juce::StringArray roles {
        "eq.band_on", "eq.band_type", "eq.band_frequency", "eq.band_gain", "eq.band_q", "eq.band_dynamic", "eq.band_threshold",
        "eq.band_ratio", "eq.band_attack", "eq.band_release", "eq.highpass_on", "eq.highpass_frequency", "eq.highpass_slope",
        "eq.lowpass_on", "eq.lowpass_frequency", "eq.lowpass_slope", "filter.type", "filter.cutoff", "filter.resonance",
        "filter.bandwidth", "filter.envelope_amount", "filter.key_tracking", "filter.drive", "dyn.on", "dyn.threshold", "dyn.ratio",
        "dyn.attack", "dyn.release", "dyn.knee", "dyn.makeup", "dyn.headroom", "dyn.expansion_threshold", "dyn.expansion_ratio",
        "dyn.crossover", "color.on", "color.drive", "color.saturation", "color.bias", "color.character", "color.tone", "color.bass",
        "color.treble", "amp.gain", "amp.bass", "amp.mid", "amp.treble", "amp.presence", "amp.cabinet", "reverb.decay", "reverb.size",
        "reverb.predelay", "reverb.damping", "reverb.diffusion", "reverb.low_cut", "reverb.high_cut", "reverb.early_level",
        "reverb.late_level", "delay.time", "delay.feedback", "mod.rate", "mod.depth", "level.input", "level.output", "level.wet",
        "level.dry", "mix", "width", "pan", "osc.level", "osc.pitch", "osc.waveform", "osc.detune", "noise.level", "tune",
        "amp_env.attack", "amp_env.decay", "amp_env.sustain", "amp_env.release", "filter_env.attack", "filter_env.decay",
        "filter_env.sustain", "filter_env.release", "lfo.rate", "lfo.depth", "voice.glide", "voice.unison", "bypass", "quality",
        "routing", "other"
    };
    return roles;
}

bool PluginMap::matches (const juce::String& pluginName, const juce::String& maker) const
{
    const auto name = comparable (pluginName);
    const auto makerText = comparable (maker);
    const auto nameMatches = std::any_of (names.begin(), names.end(), [&] (const auto& n) { return comparable (n) == name; });
    const auto makerMatches = makers.isEmpty()
                              || std::any_of (makers.begin(), makers.end(), [&] (const auto& m) { return comparable (m) == makerText; });
    return nameMatches && makerMatches;
}

const PluginMap::Parameter* PluginMap::find (const ParameterInfo& parameter) const
{
    for (const auto& described : parameters)
    {
        if (described.id.isNotEmpty() ? described.id == parameter.id : comparable (described.name) == comparable (parameter.name))
            return &described;
    }
    return nullptr;
}

juce::Result KnowledgeLibrary::load (const std::vector<std::pair<juce::String, juce::String>>& documents, KnowledgeLibrary& library)
{
    Reading reading;
    for (const auto& [name, text] : documents)
        if (! readDocument (name, text, reading))
            return juce::Result::fail (reading.error);

    auto& read = reading.library;
    if (read.roles.empty() || read.goals.isEmpty())
        return juce::Result::fail ("Library is missing roles.json or goals.json");

    for (const auto& entry : read.entries)
        if (roleOf (read.roles, entry.instrument) == nullptr)
            return juce::Result::fail ("Library " + entry.id + ".json: unknown instrument " + entry.instrument);

    // Byte order of the ids (UTF-8 keeps code-point order, which juce::String compares by).
    std::stable_sort (read.entries.begin(), read.entries.end(), [] (const auto& a, const auto& b) { return a.id.compare (b.id) < 0; });

    library = std::move (read);
    return juce::Result::ok();
}

double KnowledgeLibrary::goalAffinity (const juce::String& goal, const juce::String& entryGoal)
{
    static const std::vector<std::pair<juce::String, juce::String>> related {
        { "clean_up", "separate" }, { "clean_up", "sit_back" }, { "separate", "sit_back" },
        { "de_harsh", "tame" },     { "bright", "come_forward" }, { "warm", "glue" },
        { "punch", "come_forward" }, { "space", "separate" },     { "tame", "sit_back" },
    };

    if (goal.isEmpty() || goal == entryGoal)
        return 1.0;
    for (const auto& [a, b] : related)
        if ((goal == a && entryGoal == b) || (goal == b && entryGoal == a))
            return 0.5;
    return 0.0;
}

std::vector<KnowledgeLibrary::Match> KnowledgeLibrary::lookup (const juce::String& instrument, const juce::String& goal,
                                                               const juce::String& genre, size_t limit) const
{
    std::vector<Match> matches;
    const auto take = [&] (const LibraryEntry& entry, double factor, bool related)
    {
        if (const auto score = scoreOf (entry, goal, genre))
        {
            Match match;
            match.entry = &entry;
            match.score = *score * factor;
            match.fromRelatedRole = related;
            adjust (entry, genre, match);
            matches.push_back (std::move (match));
        }
    };

    for (const auto& entry : entries)
        if (entry.instrument == instrument)
            take (entry, 1.0, false);

    if (matches.empty())
    {
        const auto* role = roleOf (roles, instrument);
        if (role == nullptr)
            return {};
        for (const auto& entry : entries)
            if (const auto* other = roleOf (roles, entry.instrument);
                other != nullptr && other->id != role->id && other->family == role->family)
                take (entry, 0.8, true);
    }

    std::stable_sort (matches.begin(), matches.end(), [] (const Match& a, const Match& b) { return a.score > b.score; });
    if (matches.size() > limit)
        matches.resize (limit);
    return matches;
}

juce::var KnowledgeLibrary::matchToVar (const Match& match)
{
    const auto& entry = *match.entry;
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", entry.id);
    object->setProperty ("instrument", entry.instrument);
    object->setProperty ("goals", arrayOf (entry.goals));
    object->setProperty ("move", match.move);
    object->setProperty ("condition", entry.condition);
    object->setProperty ("conflicts", arrayOf (entry.conflicts));
    object->setProperty ("rationale", entry.rationale);
    object->setProperty ("genre_note", match.genreNote);
    object->setProperty ("from_related_role", match.fromRelatedRole);
    object->setProperty ("review_status", entry.reviewStatus);
    return juce::var (object);
}

} // namespace mxo
