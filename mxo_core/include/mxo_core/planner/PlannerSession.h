#pragma once

#include <mxo_core/planner/ChangeHistory.h>
#include <mxo_core/planner/ChatStore.h>
#include <mxo_core/planner/Conversation.h>
#include <mxo_core/planner/KnowledgeLibrary.h>
#include <mxo_core/planner/MappedSession.h>
#include <mxo_core/planner/Proposal.h>
#include <mxo_core/planner/ProxyClient.h>
#include <mxo_core/planner/RequestScope.h>
#include <mxo_core/planner/SessionModel.h>
#include <mxo_core/planner/TrackResolver.h>

#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace mxo
{

/** One line of the visible chat. */
struct ConversationEntry
{
    enum class Kind : int
    {
        user = 0,
        assistant = 1,
        status = 2,
        question = 3,
        proposal = 4,
        error = 5
    };

    juce::String id; // "e" + a number of the session's id counter
    Kind kind = Kind::assistant;
    juce::String text;
    juce::String detail; // a second line or explanation; may be empty
    bool done = false;   // a finished status step
    juce::int64 timeMs = 0; // when it was added, ms since the epoch
    juce::String refId;  // the proposal or question it stands for; may be empty
};

/** "user", "assistant", "status", "question", "proposal", "error"; "assistant" for any other value. */
juce::String toString (ConversationEntry::Kind kind);

/** The kind of one of the six texts, compared exactly; nothing for any other text. */
std::optional<ConversationEntry::Kind> entryKindFromString (const juce::String& text);

/** A question the planner asked the user. */
struct PendingQuestion
{
    juce::String id; // "q" + a number of the session's id counter
    juce::String question;
    juce::StringArray options;         // 2 to 4 answers offered
    juce::StringArray candidateTracks; // Fenlo ids the answer may pick from; may be empty
    juce::String answer;
    bool answered = false;
};

/** The Vorta's one open chat with the planning service: what the page shows (entries, proposals,
    questions, the busy flag and the current step), the request that runs (its scope, counters and
    snapshot, and the turn loop that carries it through the service one model call at a time) and
    what one request leaves the next (focus, notes, owed tool results). It reads tracks and sends
    changes only through its mapped session over the registry's model. Message thread only. */
class PlannerSession
{
public:
    /** Milliseconds since the epoch. */
    using Clock = std::function<juce::int64()>;

    /** Every request may make at most this many model calls. */
    static constexpr int maxModelCalls = 12;

    /** A conversation that holds this many user turns is replaced before the next request. */
    static constexpr int maxUserTurns = 20;

    /** The registry, library, client and history are borrowed and must outlive the session; the
        clock defaults to the system clock. */
    PlannerSession (SessionModel& registry, const KnowledgeLibrary& library, ProxyClient& client, ChangeHistory& history,
                    juce::String projectId, Clock clock = {});

    /** Cancels the client's requests, so no answer reaches the destroyed session, and ends every
        running audition. */
    ~PlannerSession();

    // Visible chat -------------------------------------------------------------------------------

    /** Draws the next number of the one id counter and puts it after the prefix ("e", "p", "q",
        "aud_p3_"...). */
    juce::String drawId (const juce::String& prefix);

    /** Appends an entry stamped now; the chat's first entry sets createdMs. No onChange. */
    void addEntry (ConversationEntry::Kind kind, const juce::String& text, const juce::String& refId = {},
                   const juce::String& detail = {});

    /** Shows a new step: the previous step entry is finished and a status entry with the text is
        added. No onChange. */
    void setStep (const juce::String& text);

    // Read-only views of the session model -------------------------------------------------------

    std::vector<TrackDescriptor> descriptors() const;
    std::map<juce::String, ChainSettings> currentSettings() const;
    std::map<juce::String, std::vector<HostedPluginState>> currentPlugins() const;

    // Requests ------------------------------------------------------------------------------------

    /** Starts a request with the text the user typed (or answers an undo phrase, or explains that
        no planning service is configured); false when nothing was done. */
    bool sendCommand (const juce::String& text);

    /** Answers the question the running request waits on and carries the request on; false when
        nothing was done. */
    bool answerQuestion (const juce::String& questionId, const juce::String& answer);

    // The turn loop -------------------------------------------------------------------------------

    /** A new conversation (new id, no prompt version, no messages); the owed results go with the
        old one. The visible chat stays. */
    void startNewConversation();

    /** Posts one model call; ends the request instead when it has made all its calls. */
    void sendTurn();

    /** Runs the tool calls of one answer (id, name, input each) and carries the request on. */
    void runTools (const std::vector<std::tuple<juce::String, juce::String, juce::var>>& calls);

    /** Sends the tool results back and asks for the next model call, within the request's limit. */
    void continueAfterTools();

    /** Ends the running request. */
    void finish();

    /** Ends the running request with an error entry and a log line. */
    void finishWithError (const juce::String& userText, const juce::String& detail);

    // Proposals -----------------------------------------------------------------------------------

    /** Reads and validates the input of a "propose_plan" call; an accepted plan supersedes the
        proposals still open and becomes a new one. Returns the tool result for the service. */
    juce::var proposePlan (const juce::var& input);

    /** Sends the proposal as it now stands as an audition while it is auditioning; nothing otherwise. */
    void refreshAudition (Proposal& proposal);

    /** The page's operations on one open proposal; false, changing nothing, when there is no such
        proposal, it is no longer open or the chat is read-only. */
    bool setAudition (const juce::String& proposalId, bool on);
    bool setMoveEnabled (const juce::String& proposalId, int index, bool enabled);
    bool setProposalAmount (const juce::String& proposalId, int percent);
    bool applyProposal (const juce::String& proposalId);
    bool cancelProposal (const juce::String& proposalId);

    // Undo ----------------------------------------------------------------------------------------

    /** Undoes one change of the history: sends back what still stands of it, marks it and its
        proposal undone and leaves the planner a note. True when it was undone; then `partial` tells
        whether something of it was left as it is and `label` holds its label. False, sending
        nothing, for an unknown or undone change or when a track it must reach is offline; then
        `partial` and `label` are left as they were. Adds no entry and calls no onChange. */
    bool performUndo (const juce::String& changeId, bool& partial, juce::String& label);

    /** The same; when a send is refused after the other part went out, so the change stays applied
        with only that part reverted, `shortfall` says what was put back and what still stands. */
    bool performUndo (const juce::String& changeId, bool& partial, juce::String& label, juce::String& shortfall);

    /** The page's undo of one change: false in a read-only chat; otherwise undoes it (also while a
        request runs), shows an entry when it was partial or failed, and calls onChange. */
    bool undo (const juce::String& changeId);

    // Saved chats ---------------------------------------------------------------------------------

    /** What a saved chat keeps of the planner: {"conversation", "owedResults", "focus", "vortaNotes"}. */
    juce::var plannerStateToVar() const;

    /** The open chat as its chat file holds it. */
    juce::var chatToVar() const;

    /** The open chat's row of the chat list. */
    ChatSummary chatSummary() const;

    /** Replaces the open chat by a new, empty one; the id counter keeps counting. */
    void resetChat();

    /** Replaces the open chat by a saved one; fails, changing nothing, while a request runs or when
        the chat is not one this version can read. */
    juce::Result openChat (const juce::var& chat);

    // ---------------------------------------------------------------------------------------------

    std::function<void()> onChange; // after every change the page must show
    std::function<void (const juce::String& errorType)> onServiceStatus; // each answer; empty after a good one
    std::function<void (int credits)> onBalance; // the balance an answer reported
    std::function<void (int balance, int needed, const juce::String& topUpUrl)> onOutOfCredits;

    MappedSession mappedSession;
    SessionModel& model; // always mappedSession
    const KnowledgeLibrary& library;
    ProxyClient& client;
    ChangeHistory& history;
    TrackResolver resolver;
    juce::String projectId; // the owning Vorta's identity
    juce::String chatId;
    juce::int64 createdMs = 0; // 0 while the chat has no entry
    bool readOnly = false;     // the open chat belongs to another project
    juce::var stateBeforeRequest;
    std::unique_ptr<Conversation> conversation; // never null
    RequestScope scope;
    juce::StringArray focus;      // the tracks the planner worked on last
    juce::StringArray vortaNotes; // for the planner, gathered since the last request started
    std::vector<ConversationEntry> entries;
    std::vector<Proposal> proposals;
    std::vector<PendingQuestion> questions;
    bool busy = false;
    juce::String step; // empty when idle
    juce::String requestText;
    juce::String requestNotes;
    int modelCalls = 0;
    bool promptRestarted = false;
    std::vector<Conversation::ToolResult> toolResults; // of the latest answer's tool calls
    juce::var requestSnapshot;
    std::vector<Conversation::ToolResult> owedResults; // sent at the start of the next request
    juce::String awaitingQuestionId;
    juce::String awaitingToolUseId;
    juce::String stepEntryId;
    juce::String lastRequestPayload; // JSON text of the latest turn posted
    int nextId = 0;
    int requestCredits = 0;
    juce::String requestProposalId;
    juce::String unauthorizedText { "The planner rejected the Vorta's token. Check proxyToken in config.json." };

    /** Ends every running audition on its proposal's tracks; the proposals stay as they are
        otherwise, and nothing is reported as a change. */
    void endAuditions();

private:
    void handleAnswer (const ProxyClient::Response& response);
    void changed() const;

    const Clock clock;

    JUCE_DECLARE_NON_COPYABLE (PlannerSession)
};

} // namespace mxo
