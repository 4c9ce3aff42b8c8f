#include <mxo_core/planner/ChatStore.h>

#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Json.h>
#include <mxo_dsp/VarNumbers.h>

#include <algorithm>

namespace mxo
{

ChatStore::ChatStore (juce::File chatFolder) : folder (std::move (chatFolder)) {}

juce::File ChatStore::chatFile (const juce::String& id) const
{
    return folder.getChildFile (id + ".chat.json");
}

juce::File ChatStore::summaryFile (const juce::String& id) const
{
    return folder.getChildFile (id + ".summary.json");
}

std::vector<ChatStore::Summary> ChatStore::list() const
{
    std::vector<Summary> summaries;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.summary.json"))
    {
        const auto parsed = json::parse (file.loadFileAsString());
        if (! parsed.has_value() || parsed->getDynamicObject() == nullptr)
            continue;

        const auto id = strictIdentity ((*parsed)["id"].toString());
        if (! id)
            continue;

        Summary s;
        s.id = *id;
        s.projectId = (*parsed)["projectId"].toString();
        s.title = (*parsed)["title"].toString();
        s.createdMs = detail::toInt64 ((*parsed)["createdMs"]);
        s.updatedMs = detail::toInt64 ((*parsed)["updatedMs"]);
        s.messageCount = detail::toInt32 ((*parsed)["messageCount"]);
        summaries.push_back (s);
    }

    std::sort (summaries.begin(), summaries.end(), [] (const Summary& a, const Summary& b) {
        return a.updatedMs != b.updatedMs ? a.updatedMs > b.updatedMs : a.id.compare (b.id) > 0;
    });
    return summaries;
}

juce::var ChatStore::load (const juce::String& id, juce::String& error) const
{
    const auto checked = strictIdentity (id);
    if (! checked)
    {
        error = "Invalid chat id";
        return {};
    }

    const auto file = chatFile (*checked);
    if (! file.existsAsFile())
    {
        error = "No saved chat " + *checked;
        return {};
    }

    const auto parsed = json::parse (file.loadFileAsString());
    if (! parsed.has_value() || (*parsed)["id"].toString().toLowerCase() != *checked)
    {
        error = "The saved chat " + *checked + " is damaged";
        return {};
    }

    error = {};
    return *parsed;
}

} // namespace mxo
