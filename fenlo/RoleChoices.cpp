/*
 * Turns the JSON list of track roles, bundled or passed in, into pairs for a menu, giving an empty
 * list when the text or resource can't be used.
 */
#include "RoleChoices.h"

#include <MxoLibraryData.h>
#include <mxo_core/support/Json.h>

namespace mxo
{

std::vector<std::pair<juce::String, juce::String>> readRoleChoices (const juce::String& rolesJson)
{
    std::vector<std::pair<juce::String, juce::String>> choices;
    const auto parsed = json::parse (rolesJson);
    if (! parsed.has_value())
        return choices;

    if (const auto* roles = (*parsed)["roles"].getArray())
        for (const auto& role : *roles)
        {
            // An element that is not an object still adds a pair, so indices match the array:
            // ["x", {"id":"bass"}] gives ("", "") and ("bass", "").
            const auto* object = role.getDynamicObject();
            choices.emplace_back (object != nullptr ? role["id"].toString() : juce::String(),
                                  object != nullptr ? role["display"].toString() : juce::String());
        }

    return choices;
}

std::vector<std::pair<juce::String, juce::String>> bundledRoleChoices()
{
    for (int i = 0; i < MxoLibraryData::namedResourceListSize; ++i)
    {
        // The two lists share an index, so the file name found here selects the resource name.
        if (juce::String (MxoLibraryData::originalFilenames[i]) != "roles.json")
            continue;

        int size = 0;
        const auto* data = MxoLibraryData::getNamedResource (MxoLibraryData::namedResourceList[i], size);
        if (data == nullptr)
            break;

        return readRoleChoices (juce::String::fromUTF8 (data, size));
    }

    return {};
}

} // namespace mxo
