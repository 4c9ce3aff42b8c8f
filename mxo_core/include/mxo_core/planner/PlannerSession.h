#pragma once

#include <mxo_core/planner/ChangeHistory.h>
#include <mxo_core/planner/ChatStore.h>
#include <mxo_core/planner/KnowledgeLibrary.h>
#include <mxo_core/planner/ProxyClient.h>
#include <mxo_core/planner/SessionModel.h>

#include <functional>
#include <memory>

namespace mxo
{

/** The SessionModel the planner uses: the registry's tracks and the settings sent to them,
    forwarded to the registry. */
class MappedSession : public SessionModel
{
public:
    MappedSession (SessionModel& registry, const KnowledgeLibrary& library);

    std::vector<TrackState> getTracks() const override;
    std::optional<TrackState> getTrack (const juce::String& fenloId) const override;
    bool sendSettings (const std::map<juce::String, ChainSettings>& chainByFenloId, bool audition,
                       const juce::String& requestId, const juce::String& label) override;
    bool sendPluginChanges (const std::map<juce::String, std::vector<PluginChange>>& changesByFenloId, bool audition,
                            const juce::String& requestId, const juce::String& label) override;
    void endAudition (const juce::StringArray& fenloIds, const juce::String& requestId) override;

private:
    SessionModel& registry;
};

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
