#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace mxo
{

/** The message list the planning service sees for one run of requests: every call sends it whole,
    so the service keeps no state of its own between calls. Replaced whole when a new one starts.
    Message thread. */
struct Conversation
{
    /** The answer to one tool call of the service. */
    struct ToolResult
    {
        juce::String toolUseId; // the call it answers
        juce::var content;      // a text or an object
        bool isError = false;
    };

    /** A new, empty conversation with a new random id. */
    Conversation();

    /** Appends the message of one user request: a block for each owed tool result, the session
        snapshot (when it is an object), the notes (when there are any), then the request text;
        counts one user turn. */
    void addUserRequest (const juce::String& text, const juce::String& notes, const juce::var& snapshot,
                         const std::vector<ToolResult>& owedResults);

    /** The saved form: {"id", "promptVersion" (null while unknown), "userTurns", "messages"}. */
    juce::var toVar() const;

    juce::String id;                         // sent as "conversation_id"
    std::optional<juce::String> promptVersion; // echoed once the service has told it; never replaced
    juce::Array<juce::var> messages;         // oldest first
    int userTurns = 0;                       // user requests added (tool-result messages do not count)
};

/** The "tool_result" block of one result: object contents go as their one-line JSON text, and only
    an error carries "is_error". */
juce::var toolResultBlock (const Conversation::ToolResult& result);

} // namespace mxo
