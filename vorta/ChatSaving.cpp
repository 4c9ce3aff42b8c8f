/*
 * Writes a planner session's chat and its summary as two JSON files in the store's folder,
 * stopping at the first step that fails and returning its message.
 */
#include "ChatSaving.h"

namespace mxo::chatSaving
{
namespace
{
    bool writeOneLine (const juce::File& file, const juce::var& value)
    {
        // replaceWithText writes a temporary file beside the target and then moves it in place.
        return file.replaceWithText (juce::JSON::toString (value, true), false, false, "\n");
    }
} // namespace

juce::var summaryToVar (const ChatSummary& summary)
{
    // The var returned below takes ownership of this object.
    auto* o = new juce::DynamicObject();
    o->setProperty ("version", 1);
    o->setProperty ("id", summary.id);
    o->setProperty ("projectId", summary.projectId);
    o->setProperty ("title", summary.title);
    o->setProperty ("createdMs", summary.createdMs);
    o->setProperty ("updatedMs", summary.updatedMs);
    o->setProperty ("messageCount", summary.messageCount);
    return juce::var (o);
}

juce::String save (const PlannerSession& session, const ChatStore& store)
{
    if (session.entries.empty() || session.readOnly)
        return {};

    const auto chat = session.chatToVar();
    const auto summary = session.chatSummary();
    // Both files are named after the summary's id, so it must be well formed and equal the id
    // inside the chat.
    if (! ChatStore::isChatId (summary.id) || chat["id"].toString() != summary.id)
        return "Chat has no valid id";

    if (! store.folder.isDirectory() && ! store.folder.createDirectory().wasOk())
        return "Can't create " + store.folder.getFullPathName();

    // The chat goes first: if it fails, the old summary stays untouched. If the summary fails, the
    // new chat remains beside the old summary.
    const auto chatFile = store.chatFile (summary.id);
    if (! writeOneLine (chatFile, chat))
        return "Can't write " + chatFile.getFullPathName();

    const auto summaryFile = store.summaryFile (summary.id);
    if (! writeOneLine (summaryFile, summaryToVar (summary)))
        return "Can't write " + summaryFile.getFullPathName();
    return {};
}

} // namespace mxo::chatSaving
