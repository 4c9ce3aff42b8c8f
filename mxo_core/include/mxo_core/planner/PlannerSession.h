#pragma once

#include <mxo_core/planner/ChangeHistory.h>
#include <mxo_core/planner/ChatStore.h>
#include <mxo_core/planner/KnowledgeLibrary.h>
#include <mxo_core/planner/MappedSession.h>
#include <mxo_core/planner/ProxyClient.h>
#include <mxo_core/planner/SessionModel.h>

#include <functional>
#include <memory>

namespace mxo
{

/** The one chat with the planner: the open chat's state and its change callback. Message
    thread. */
class PlannerSession
{
public:
    PlannerSession (std::unique_ptr<SessionModel> model, ProxyClient& client, ChangeHistory& history,
                    const KnowledgeLibrary& library, juce::String projectId);

    /** The open chat as saved (with "id"). */
    juce::var chatToVar() const;

    ChatStore::Summary chatSummary() const;

    /** Replaces the open chat by a saved one; an error text, empty on success. */
    juce::String openChat (const juce::var& chat);

    SessionModel& getModel() noexcept { return *model; }

    std::function<void()> onChange;
    std::function<void (int credits)> onBalance; // a turn's answer carried the credit balance
    std::function<void (int balance, int needed, const juce::String& topUpUrl)> onOutOfCredits;
    std::function<void (const juce::String& errorType)> onServiceStatus; // empty after a good answer

    juce::String chatId;
    juce::String conversationId;
    juce::String projectId;
    juce::String title;
    juce::int64 createdMs = 0, updatedMs = 0;
    juce::Array<juce::var> entries;

private:
    std::unique_ptr<SessionModel> model;
};

} // namespace mxo
