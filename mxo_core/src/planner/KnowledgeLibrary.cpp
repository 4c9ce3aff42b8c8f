#include <mxo_core/planner/KnowledgeLibrary.h>

#include <mxo_core/support/Json.h>

namespace mxo
{
namespace
{
    juce::StringArray idsOf (const juce::var& list)
    {
        juce::StringArray ids;
        if (const auto* items = list.getArray())
            for (const auto& item : *items)
                if (const auto id = item["id"].toString(); id.isNotEmpty())
                    ids.add (id);
        return ids;
    }
} // namespace

juce::String KnowledgeLibrary::load (const std::vector<std::pair<juce::String, juce::String>>& documents, KnowledgeLibrary& library)
{
    KnowledgeLibrary read;
    const auto fail = [] (const juce::String& name, const juce::String& message) { return "Library " + name + ": " + message; };

    for (const auto& [name, text] : documents)
    {
        const auto parsed = json::parse (text);
        if (! parsed.has_value() || parsed->getDynamicObject() == nullptr)
            return fail (name, "not a JSON object");

        if (name.endsWith (".map.json"))
        {
            read.pluginMaps.push_back (*parsed);
        }
        else if (name == "roles.json")
        {
            const auto* roles = (*parsed)["roles"].getArray();
            if (roles == nullptr)
                return fail (name, "missing 'roles'");

            for (const auto& r : *roles)
            {
                InstrumentRole role { r["id"].toString(), r["display"].toString(), r["family"].toString(), {} };
                if (role.id.isEmpty())
                    return fail (name, "a role has no id");
                if (const auto* aliases = r["aliases"].getArray())
                    for (const auto& a : *aliases)
                        role.aliases.add (a.toString().toLowerCase().trim());
                read.roles.push_back (role);
            }
        }
        else if (name == "goals.json")
        {
            read.goals = idsOf ((*parsed)["goals"]);
        }
        else if (name == "genres.json")
        {
            read.genres = idsOf ((*parsed)["genres"]);
        }
        else
        {
            read.entries.push_back (*parsed);
        }
    }

    if (read.roles.empty() || read.goals.isEmpty())
        return "Library is missing roles.json or goals.json";

    library = std::move (read);
    return {};
}

} // namespace mxo
