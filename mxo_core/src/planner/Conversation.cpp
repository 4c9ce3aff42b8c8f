#include <mxo_core/planner/Conversation.h>

#include <mxo_core/support/Identity.h>

namespace mxo
{
namespace
{
    juce::var textBlock (const juce::String& text)
    {
        auto* block = new juce::DynamicObject();
        block->setProperty ("type", "text");
        block->setProperty ("text", text);
        return juce::var (block);
    }
} // namespace

Conversation::Conversation() : id (newIdentity()) {}

void Conversation::addUserRequest (const juce::String& text, const juce::String& notes, const juce::var& snapshot,
                                   const std::vector<ToolResult>& owedResults)
{
    juce::Array<juce::var> content;
    for (const auto& result : owedResults)
        content.add (toolResultBlock (result));
    if (snapshot.getDynamicObject() != nullptr)
        content.add (textBlock ("<session_snapshot>\n" + juce::JSON::toString (snapshot, true) + "\n</session_snapshot>"));
    if (notes.isNotEmpty())
        content.add (textBlock ("<vorta_context>\n" + notes + "\n</vorta_context>"));
    content.add (textBlock (text));

    auto* message = new juce::DynamicObject();
    message->setProperty ("role", "user");
    message->setProperty ("content", content);
    messages.add (juce::var (message));
    ++userTurns;
}

juce::var Conversation::toVar() const
{
    auto* saved = new juce::DynamicObject();
    saved->setProperty ("id", id);
    saved->setProperty ("promptVersion", promptVersion.has_value() ? juce::var (*promptVersion) : juce::var());
    saved->setProperty ("userTurns", userTurns);
    saved->setProperty ("messages", messages);
    return juce::var (saved);
}

juce::var toolResultBlock (const Conversation::ToolResult& result)
{
    auto* block = new juce::DynamicObject();
    block->setProperty ("type", "tool_result");
    block->setProperty ("tool_use_id", result.toolUseId);
    block->setProperty ("content", result.content.isString() ? result.content : juce::var (juce::JSON::toString (result.content, true)));
    if (result.isError)
        block->setProperty ("is_error", true);
    return juce::var (block);
}

} // namespace mxo
