#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace mxo
{

/** One row of the chat list. */
struct ChatSummary
{
    juce::String id, projectId, title;
    juce::int64 createdMs = 0, updatedMs = 0;
    int messageCount = 0;
};

/** The saved chats in one folder: <id>.chat.json with the whole chat and <id>.summary.json with
    what the chat list shows. Any local process can write the folder, so every id is checked
    before it names a file, and nothing read is trusted. Reads only; message thread. */
class ChatStore
{
public:
    explicit ChatStore (juce::File folder);

    /** A chat id names files only in the dashed UUID form: 36 characters, "-" at 8, 13, 18 and 23,
        hexadecimal digits of either case elsewhere. */
    static bool isChatId (const juce::String& text);

    /** The folder's children for that id, without any test of the id. */
    juce::File chatFile (const juce::String& id) const;
    juce::File summaryFile (const juce::String& id) const;

    /** The parsed chat file of that id; nothing for an id not in the dashed UUID form, a missing
        file, text that is not JSON or a file whose "id" is not the one asked for. */
    std::optional<juce::var> load (const juce::String& id) const;

    /** Every saved chat, newest updatedMs first, equal times in ascending id order. Summaries that
        are not JSON, of another version, without a chat id or whose chat file is gone are left out. */
    std::vector<ChatSummary> list() const;

    const juce::File folder;
};

} // namespace mxo
