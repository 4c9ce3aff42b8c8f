#include <mxo_core/planner/ChatStore.h>

#include <mxo_core/support/Json.h>
#include <mxo_dsp/VarNumbers.h>

#include <algorithm>

namespace mxo
{

ChatStore::ChatStore (juce::File chatFolder) : folder (std::move (chatFolder)) {}

bool ChatStore::isChatId (const juce::String& text)
{
    if (text.length() != 36)
        return false;
    for (int i = 0; i < 36; ++i)
    {
        const auto c = text[i];
        const auto dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : juce::CharacterFunctions::getHexDigitValue (c) < 0)
            return false;
    }
    return true;
}

juce::File ChatStore::chatFile (const juce::String& id) const
{
    return folder.getChildFile (id + ".chat.json");
}

juce::File ChatStore::summaryFile (const juce::String& id) const
{
    return folder.getChildFile (id + ".summary.json");
}

std::optional<juce::var> ChatStore::load (const juce::String& id) const
{
    if (! isChatId (id))
        return std::nullopt;

    const auto file = chatFile (id);
    if (! file.existsAsFile())
        return std::nullopt;

    auto parsed = json::parse (file.loadFileAsString());
    if (! parsed.has_value() || (*parsed)["id"].toString() != id)
        return std::nullopt;
    return parsed;
}

std::vector<ChatSummary> ChatStore::list() const
{
    std::vector<ChatSummary> rows;
    if (! folder.isDirectory())
        return rows;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.summary.json"))
    {
        const auto parsed = json::parse (file.loadFileAsString());
        if (! parsed.has_value() || detail::int32Or (*parsed, "version", 0) != 1)
            continue;

        ChatSummary row;
        row.id = (*parsed)["id"].toString();
        if (! isChatId (row.id) || ! chatFile (row.id).existsAsFile())
            continue;
        row.projectId = (*parsed)["projectId"].toString();
        row.title = (*parsed)["title"].toString();
        row.createdMs = detail::toInt64 ((*parsed)["createdMs"]);
        row.updatedMs = detail::toInt64 ((*parsed)["updatedMs"]);
        row.messageCount = detail::toInt32 ((*parsed)["messageCount"]);
        rows.push_back (row);
    }

    std::sort (rows.begin(), rows.end(), [] (const ChatSummary& a, const ChatSummary& b) {
        return a.updatedMs != b.updatedMs ? a.updatedMs > b.updatedMs : a.id.compare (b.id) < 0;
    });
    return rows;
}

} // namespace mxo
