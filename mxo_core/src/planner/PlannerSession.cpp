#include <mxo_core/planner/PlannerSession.h>

#include <mxo_core/support/Identity.h>
#include <mxo_dsp/VarNumbers.h>

namespace mxo
{

PlannerSession::PlannerSession (std::unique_ptr<SessionModel> sessionModel, ProxyClient&, ChangeHistory&, const KnowledgeLibrary&,
                                juce::String project)
    : chatId (newIdentity()), conversationId (newIdentity()), projectId (std::move (project)),
      createdMs (juce::Time::currentTimeMillis()), updatedMs (createdMs), model (std::move (sessionModel))
{
}

juce::var PlannerSession::chatToVar() const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", chatId);
    o->setProperty ("projectId", projectId);
    o->setProperty ("conversationId", conversationId);
    o->setProperty ("title", title);
    o->setProperty ("createdMs", createdMs);
    o->setProperty ("updatedMs", updatedMs);
    o->setProperty ("entries", entries);
    return juce::var (o);
}

ChatStore::Summary PlannerSession::chatSummary() const
{
    return { chatId, projectId, title, createdMs, updatedMs, entries.size() };
}

juce::String PlannerSession::openChat (const juce::var& chat)
{
    const auto id = strictIdentity (chat["id"].toString());
    if (! id)
        return "The chat has no valid id";

    chatId = *id;
    projectId = chat["projectId"].toString();
    if (const auto conversation = strictIdentity (chat["conversationId"].toString()))
        conversationId = *conversation;
    title = chat["title"].toString();
    createdMs = detail::toInt64 (chat["createdMs"]);
    updatedMs = detail::toInt64 (chat["updatedMs"]);
    entries.clear();
    if (const auto* list = chat["entries"].getArray())
        entries = *list;
    if (onChange)
        onChange();
    return {};
}

} // namespace mxo
