#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace mxo
{

/** The saved chats in one folder: <id>.chat.json with the chat and <id>.summary.json with what a
    list shows. Message thread. */
class ChatStore
{
public:
    struct Summary
    {
        juce::String id, projectId, title;
        juce::int64 createdMs = 0, updatedMs = 0;
        int messageCount = 0;
    };

    explicit ChatStore (juce::File folder);

    juce::File chatFile (const juce::String& id) const;
    juce::File summaryFile (const juce::String& id) const;

    /** Every valid summary, newest updatedMs first, ties by id descending. */
    std::vector<Summary> list() const;

    /** The chat's JSON; error names what was wrong (id not a UUID, no file, wrong content). */
    juce::var load (const juce::String& id, juce::String& error) const;

    const juce::File folder;
};

} // namespace mxo
