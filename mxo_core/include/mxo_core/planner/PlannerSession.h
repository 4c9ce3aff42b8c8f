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

/** The one chat with the planner: the chat's state, its proposals and its callbacks. Message
    thread. */
class PlannerSession
{
public:
    /** A proposed plan as the processor sees it. */
    struct Proposal
    {
        juce::String id;
        int status = 0; // 0 proposed; 1 to 4 the later states
        juce::StringArray targets;
        juce::Array<juce::var> moves;
        bool auditioning = false;
        juce::String auditionRequestId;
        juce::String changeId;
        juce::String previewWarning;
    };

    PlannerSession (std::unique_ptr<SessionModel> model, ProxyClient& client, ChangeHistory& history,
                    const KnowledgeLibrary& library, juce::String projectId);

    /** The open chat as saved (with "id"). */
    juce::var chatToVar() const;

    ChatStore::Summary chatSummary() const;

    /** Replaces the open chat by a saved one; an error text, empty on success. */
    juce::String openChat (const juce::var& chat);

    SessionModel& getModel() noexcept { return *model; }

    std::function<void()> onChange;
    std::function<void (juce::String)> onServiceStatus;
    std::function<void (int)> onBalance;
    std::function<void (int balance, int needed, juce::String topUpAddress)> onOutOfCredits;

    juce::String refusedKeyText; // the error entry shown when the service answers "unauthorized"
    juce::String chatId;
    juce::String conversationId;
    juce::String projectId;
    juce::String title;
    juce::int64 createdMs = 0, updatedMs = 0;
    juce::Array<juce::var> entries;
    bool readOnly = false;
    bool busy = false;
    juce::StringArray vortaNotes;
    std::vector<Proposal> proposals;

private:
    std::unique_ptr<SessionModel> model;
};

} // namespace mxo
