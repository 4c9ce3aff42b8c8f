#include <mxo_core/planner/PlannerSession.h>

#include <mxo_core/planner/TrackTools.h>
#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Json.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/support/Paths.h>
#include <mxo_dsp/VarNumbers.h>

#include <algorithm>
#include <limits>

namespace mxo
{
namespace
{
    constexpr const char* turnPath = "/v1/planner/turn";

    // The largest number an id carries. The counter stops there, and a saved id or counter beyond
    // it is damaged, so every id the session writes reads back.
    constexpr int lastIdNumber = std::numeric_limits<int>::max() - 1;
    constexpr int turnTimeoutMs = 200000;

    const juce::String thinking ("Thinking");
    const juce::String problemText ("The planner hit a problem. Your session is untouched.");
    const juce::String tooManyStepsText ("The planner took too many steps on this request, so the Vorta stopped it.");

    bool isUndoPhrase (const juce::String& normalised)
    {
        static const juce::StringArray phrases { "undo",      "undo that",    "undo it",       "undo the last change", "undo last change",
                                                 "go back",   "take that back", "revert that", "revert" };
        return phrases.contains (normalised);
    }

    juce::var stringsToVar (const juce::StringArray& strings)
    {
        juce::Array<juce::var> list;
        for (const auto& s : strings)
            list.add (s);
        return list;
    }

    /** The string elements of an array; nothing for anything else. */
    juce::StringArray savedStrings (const juce::var& value)
    {
        juce::StringArray strings;
        if (const auto* list = value.getArray())
            for (const auto& item : *list)
                if (item.isString())
                    strings.add (item.toString());
        return strings;
    }

    /** The number after an id's letter when the rest is all digits, else 0; nothing when the
        digits name a number the id counter could not draw past (such an id is damaged). */
    std::optional<int> idNumber (const juce::String& id)
    {
        const auto rest = id.substring (1);
        if (rest.isEmpty() || ! rest.containsOnly ("0123456789"))
            return 0;
        juce::int64 n = 0;
        for (const auto c : rest)
        {
            n = n * 10 + (c - '0');
            if (n > lastIdNumber)
                return std::nullopt;
        }
        return (int) n;
    }

    juce::var entryToVar (const ConversationEntry& entry)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", entry.id);
        o->setProperty ("kind", toString (entry.kind));
        o->setProperty ("text", entry.text);
        o->setProperty ("detail", entry.detail);
        o->setProperty ("done", entry.done);
        o->setProperty ("timeMs", entry.timeMs);
        o->setProperty ("refId", entry.refId);
        return juce::var (o);
    }

    juce::var proposalToVar (const Proposal& p)
    {
        auto* names = new juce::DynamicObject();
        for (const auto& [id, name] : p.targetNames)
            names->setProperty (id, name);

        auto* o = new juce::DynamicObject();
        o->setProperty ("id", p.id);
        o->setProperty ("status", toString (p.status));
        o->setProperty ("plan", p.plan.toVar());
        o->setProperty ("amountPercent", p.amountPercent);
        o->setProperty ("changeId", p.changeId);
        o->setProperty ("appliedFromPreview", p.appliedFromPreview);
        o->setProperty ("targetNames", juce::var (names));
        o->setProperty ("credits", p.credits.has_value() ? juce::var (*p.credits) : juce::var());
        return juce::var (o);
    }

    juce::var questionToVar (const PendingQuestion& q)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", q.id);
        o->setProperty ("question", q.question);
        o->setProperty ("options", stringsToVar (q.options));
        o->setProperty ("candidateTracks", stringsToVar (q.candidateTracks));
        o->setProperty ("answer", q.answered ? juce::var (q.answer) : juce::var());
        return juce::var (o);
    }

    std::optional<Proposal> proposalFromVar (const juce::var& saved)
    {
        Proposal p;
        p.id = saved["id"].toString();
        const auto status = proposalStatusFromString (saved["status"].toString());
        if (p.id.isEmpty() || ! idNumber (p.id).has_value() || ! status.has_value()
            || MixPlan::parse (saved["plan"], p.plan).isNotEmpty())
            return std::nullopt;

        p.status = *status;
        if (const auto* moves = saved["plan"]["moves"].getArray(); moves != nullptr && (size_t) moves->size() == p.plan.moves.size())
            for (size_t i = 0; i < p.plan.moves.size(); ++i)
                p.plan.moves[i].enabled = detail::boolOr ((*moves)[(int) i], "enabled", true);

        p.amountPercent = juce::jlimit (50, 150, detail::int32Or (saved, "amountPercent", 100));
        p.changeId = saved["changeId"].toString();
        p.appliedFromPreview = detail::boolOr (saved, "appliedFromPreview", false);
        if (const auto credits = json::finiteNumber (saved["credits"]))
            p.credits = detail::toInt32 (*credits);
        if (auto* names = saved["targetNames"].getDynamicObject())
            for (const auto& property : names->getProperties())
                p.targetNames[property.name.toString()] = property.value.toString();
        return p;
    }

    /** A saved conversation, when it is whole: an id and messages that each have a role and a content list. */
    std::unique_ptr<Conversation> conversationFromVar (const juce::var& saved)
    {
        const auto id = saved["id"];
        const auto* messages = saved["messages"].getArray();
        if (! id.isString() || id.toString().isEmpty() || messages == nullptr)
            return nullptr;

        for (const auto& message : *messages)
        {
            const auto role = message["role"];
            if (! role.isString() || (role.toString() != "user" && role.toString() != "assistant") || ! message["content"].isArray())
                return nullptr;
        }

        auto conversation = std::make_unique<Conversation>();
        conversation->id = id.toString();
        conversation->messages = *messages;
        if (saved["promptVersion"].isString())
            conversation->promptVersion = saved["promptVersion"].toString();
        conversation->userTurns = juce::jlimit (0, PlannerSession::maxUserTurns, detail::int32Or (saved, "userTurns", 0));
        return conversation;
    }
} // namespace

juce::String toString (ConversationEntry::Kind kind)
{
    switch (kind)
    {
        case ConversationEntry::Kind::user: return "user";
        case ConversationEntry::Kind::status: return "status";
        case ConversationEntry::Kind::question: return "question";
        case ConversationEntry::Kind::proposal: return "proposal";
        case ConversationEntry::Kind::error: return "error";
        case ConversationEntry::Kind::assistant:
        default: return "assistant";
    }
}

std::optional<ConversationEntry::Kind> entryKindFromString (const juce::String& text)
{
    using Kind = ConversationEntry::Kind;
    for (const auto kind : { Kind::user, Kind::assistant, Kind::status, Kind::question, Kind::proposal, Kind::error })
        if (text == toString (kind))
            return kind;
    return std::nullopt;
}

PlannerSession::PlannerSession (SessionModel& registry, const KnowledgeLibrary& knowledge, ProxyClient& proxy,
                                ChangeHistory& changes, juce::String project, Clock now)
    : mappedSession (registry, knowledge),
      model (mappedSession),
      library (knowledge),
      client (proxy),
      history (changes),
      resolver (knowledge.roles),
      projectId (std::move (project)),
      chatId (newIdentity()),
      conversation (std::make_unique<Conversation>()),
      clock (now != nullptr ? std::move (now) : Clock ([] { return juce::Time::currentTimeMillis(); }))
{
}

PlannerSession::~PlannerSession()
{
    client.cancel();
    endAuditions();
}

void PlannerSession::changed() const
{
    if (onChange)
        onChange();
}

void PlannerSession::endAuditions()
{
    for (auto& p : proposals)
    {
        if (! p.auditioning)
            continue;
        model.endAudition (p.plan.targets, p.auditionRequestId);
        p.auditioning = false;
    }
}

//==============================================================================================

juce::String PlannerSession::drawId (const juce::String& prefix)
{
    if (nextId < lastIdNumber)
        ++nextId;
    return prefix + juce::String (nextId);
}

void PlannerSession::addEntry (ConversationEntry::Kind kind, const juce::String& text, const juce::String& refId,
                               const juce::String& detail)
{
    ConversationEntry entry;
    entry.id = drawId ("e");
    entry.kind = kind;
    entry.text = text;
    entry.detail = detail;
    entry.timeMs = clock();
    entry.refId = refId;
    if (createdMs == 0)
        createdMs = entry.timeMs;
    entries.push_back (std::move (entry));
}

void PlannerSession::setStep (const juce::String& text)
{
    step = text;
    for (auto& entry : entries)
        if (entry.id == stepEntryId)
            entry.done = true;
    addEntry (ConversationEntry::Kind::status, text);
    stepEntryId = entries.back().id;
}

std::vector<TrackDescriptor> PlannerSession::descriptors() const
{
    std::vector<TrackDescriptor> list;
    for (const auto& track : model.getTracks())
        list.push_back ({ track.fenloId, track.trackName, track.label, track.role, track.kind });
    return list;
}

std::map<juce::String, ChainSettings> PlannerSession::currentSettings() const
{
    std::map<juce::String, ChainSettings> settings;
    for (const auto& track : model.getTracks())
        settings[track.fenloId] = track.chain;
    return settings;
}

std::map<juce::String, std::vector<HostedPluginState>> PlannerSession::currentPlugins() const
{
    std::map<juce::String, std::vector<HostedPluginState>> plugins;
    for (const auto& track : model.getTracks())
        plugins[track.fenloId] = track.plugins;
    return plugins;
}

//==============================================================================================

bool PlannerSession::sendCommand (const juce::String& typed)
{
    using Kind = ConversationEntry::Kind;
    const auto text = typed.trim();
    if (busy || readOnly || text.isEmpty())
        return false;

    stateBeforeRequest = plannerStateToVar();
    addEntry (Kind::user, text);

    if (isUndoPhrase (TrackResolver::normalise (text)))
    {
        const auto& records = history.getRecords();
        const auto latest = std::find_if (records.rbegin(), records.rend(), [] (const ChangeRecord& r) {
            return ! r.undone && r.origin == ChangeOrigin::Vorta;
        });
        if (latest == records.rend())
        {
            addEntry (Kind::assistant, "There is nothing to undo yet.");
        }
        else
        {
            bool partial = false;
            juce::String label, shortfall;
            if (performUndo (latest->changeId, partial, label, shortfall))
                addEntry (Kind::assistant,
                          "Undone: " + label + (partial ? ". Anything you changed since was left as it is." : "."));
            else
                addEntry (Kind::error, shortfall.isNotEmpty() ? shortfall
                                                              : "That change could not be undone because its Fenlo is not connected.");
        }
        changed();
        return true;
    }

    if (! client.isConfigured())
    {
        addEntry (Kind::error, "Brevant is not connected to its planner yet.", {},
                  "Set proxyUrl and proxyToken in " + paths::appSupport().getChildFile ("config.json").getFullPathName()
                      + " (scripts/bootstrap.sh writes them), then reopen the Vorta.");
        changed();
        return true;
    }

    const auto resolution = resolver.resolve (text, descriptors());
    RequestScope next;
    next.text = text;
    if (! resolution.trackIds.isEmpty() || ! resolution.ambiguous.empty())
    {
        next.trackIds = resolution.trackIds;
        next.ambiguousGroups = resolution.ambiguous;
    }
    else
    {
        next.trackIds = focus;
        next.fromFocus = ! focus.isEmpty();
    }
    scope = std::move (next);

    if (conversation->userTurns >= maxUserTurns)
        startNewConversation();

    requestText = text;
    requestNotes = vortaNotes.joinIntoString ("\n");
    vortaNotes.clear();
    requestSnapshot = tools::sessionSnapshot (model, resolver, library, scope);
    conversation->addUserRequest (requestText, requestNotes, requestSnapshot, owedResults);
    owedResults.clear();

    busy = true;
    modelCalls = 0;
    requestCredits = 0;
    promptRestarted = false;
    requestProposalId = {};

    setStep (thinking);
    changed();
    sendTurn();
    return true;
}

bool PlannerSession::answerQuestion (const juce::String& questionId, const juce::String& typed)
{
    const auto answer = typed.trim();
    if (! busy || questionId != awaitingQuestionId || answer.isEmpty())
        return false;

    // When several carry the id, the last one is meant.
    const auto found = std::find_if (questions.rbegin(), questions.rend(), [&] (const PendingQuestion& q) { return q.id == questionId; });
    if (found == questions.rend() || found->answered)
        return false;

    auto& question = *found;
    question.answer = answer;
    question.answered = true;

    juce::StringArray picked;
    if (! question.candidateTracks.isEmpty())
    {
        picked = resolver.resolveAnswer (answer, question.candidateTracks, descriptors());
        for (const auto& id : picked)
            scope.trackIds.addIfNotAlreadyThere (id);
        for (auto& group : scope.ambiguousGroups)
            for (const auto& id : picked)
                group.removeString (id);
        scope.ambiguousGroups.erase (std::remove_if (scope.ambiguousGroups.begin(), scope.ambiguousGroups.end(),
                                                     [] (const juce::StringArray& group) { return group.size() < 2; }),
                                     scope.ambiguousGroups.end());
        if (! picked.isEmpty())
            focus = scope.trackIds;
    }

    auto* content = new juce::DynamicObject();
    content->setProperty ("answer", answer);
    content->setProperty ("selected_track_ids", stringsToVar (picked));
    content->setProperty ("note", picked.isEmpty() ? juce::String() : juce::String ("These tracks are now in scope."));
    for (auto& result : toolResults)
        if (result.toolUseId == awaitingToolUseId)
            result.content = juce::var (content);

    awaitingQuestionId = {};
    awaitingToolUseId = {};
    continueAfterTools();
    return true;
}

//==============================================================================================

void PlannerSession::startNewConversation()
{
    conversation = std::make_unique<Conversation>();
    owedResults.clear();
}

void PlannerSession::sendTurn()
{
    // Every model call counts against the limit, also one that follows a pause or a restart: a
    // service that kept answering those would otherwise be called (and charge) without end.
    if (modelCalls >= maxModelCalls)
    {
        startNewConversation();
        finishWithError (tooManyStepsText, "More than " + juce::String (maxModelCalls) + " model calls");
        return;
    }

    ++modelCalls;
    auto* body = new juce::DynamicObject();
    body->setProperty ("conversation_id", conversation->id);
    body->setProperty ("prompt_version", conversation->promptVersion.has_value() ? juce::var (*conversation->promptVersion) : juce::var());
    body->setProperty ("messages", conversation->messages);
    lastRequestPayload = juce::JSON::toString (juce::var (body), true);

    // The destructor cancels the client first, so no answer arrives after the session is gone.
    client.run (turnPath, lastRequestPayload, true, turnTimeoutMs, [this] (const ProxyClient::Response& response) {
        handleAnswer (response);
    });
}

void PlannerSession::handleAnswer (const ProxyClient::Response& response)
{
    if (! busy)
        return;

    const bool answered = response.status == 200 && detail::isJsonObject (response.body);
    if (response.errorType != "prompt_version_mismatch" && onServiceStatus)
        onServiceStatus (answered ? juce::String() : response.errorType);

    if (answered)
    {
        const auto& body = response.body;
        if (const auto credits = body["credits"]; detail::isJsonObject (credits))
        {
            requestCredits += detail::toInt32 (credits["charged"]);
            for (auto& p : proposals)
            {
                if (p.id == requestProposalId)
                {
                    p.credits = requestCredits;
                    break;
                }
            }
            if (const auto balance = json::finiteNumber (credits["balance"]); balance.has_value() && onBalance)
                onBalance (detail::toInt32 (*balance));
        }

        if (! conversation->promptVersion.has_value() && body["prompt_version"].isString())
            conversation->promptVersion = body["prompt_version"].toString();

        const auto message = body["message"];
        const auto content = message["content"];
        const auto stopReason = message["stop_reason"].toString();

        if (! content.isArray())
        {
            startNewConversation();
            finishWithError ("The planner sent an answer the Vorta could not read.", "message.content missing");
            return;
        }
        if (stopReason == "refusal")
        {
            startNewConversation();
            finishWithError ("The planner declined this request.", message["stop_details"]["explanation"].toString());
            return;
        }

        auto* assistant = new juce::DynamicObject();
        assistant->setProperty ("role", "assistant");
        assistant->setProperty ("content", content);
        conversation->messages.add (juce::var (assistant));

        std::vector<std::tuple<juce::String, juce::String, juce::var>> calls;
        for (const auto& block : *content.getArray())
        {
            const auto type = block["type"].toString();
            if (type == "text")
            {
                if (const auto text = block["text"].toString().trim(); text.isNotEmpty())
                    addEntry (ConversationEntry::Kind::assistant, text);
            }
            else if (type == "tool_use")
            {
                calls.emplace_back (block["id"].toString(), block["name"].toString(), block["input"]);
            }
        }

        if (stopReason == "tool_use" && ! calls.empty())
            runTools (calls);
        else if (stopReason == "pause_turn")
            sendTurn();
        else if (stopReason == "max_tokens")
        {
            startNewConversation();
            finishWithError ("The planner ran out of room for this request. Try asking for one thing at a time.",
                             "stop_reason: max_tokens");
        }
        else
            finish();
        return;
    }

    if (response.status == 409 && response.errorType == "prompt_version_mismatch" && ! promptRestarted)
    {
        promptRestarted = true;
        startNewConversation();
        conversation->addUserRequest (requestText, requestNotes, requestSnapshot, {});
        sendTurn();
        return;
    }

    auto userText = problemText;
    if (response.errorType == "network_error")
        userText = "Can't reach the Brevant planner. Your session is untouched; you can still undo and A/B.";
    else if (response.errorType == "unauthorized")
        userText = unauthorizedText;
    else if (response.errorType == "insufficient_credits")
    {
        userText = "You're out of credits for this request. Top up to keep going; your session is untouched, and undo and A/B still work.";
        if (onOutOfCredits)
        {
            const auto credits = response.body["credits"];
            onOutOfCredits (detail::toInt32 (credits["balance"]), detail::toInt32 (credits["needed"]),
                            response.body["top_up_url"].toString());
        }
    }
    else if (response.errorType == "rate_limited")
        userText = "Too many requests right now. Try again in a moment.";

    startNewConversation();
    finishWithError (userText, response.errorType + ": " + response.errorMessage);
}

void PlannerSession::continueAfterTools()
{
    juce::Array<juce::var> blocks;
    for (const auto& result : toolResults)
        blocks.add (toolResultBlock (result));
    auto* message = new juce::DynamicObject();
    message->setProperty ("role", "user");
    message->setProperty ("content", blocks);
    conversation->messages.add (juce::var (message));
    toolResults.clear();

    if (modelCalls < maxModelCalls)
    {
        setStep (thinking);
        changed();
        sendTurn();
        return;
    }

    startNewConversation();
    finishWithError (tooManyStepsText, "More than " + juce::String (maxModelCalls) + " model calls");
}

void PlannerSession::finish()
{
    for (auto& entry : entries)
        if (entry.id == stepEntryId)
            entry.done = true;

    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [] (const ConversationEntry& e) {
                                       return e.kind == ConversationEntry::Kind::status && e.done && e.text == thinking;
                                   }),
                   entries.end());

    busy = false;
    step = {};
    stepEntryId = {};
    changed();
}

void PlannerSession::finishWithError (const juce::String& userText, const juce::String& detail)
{
    for (auto& question : questions)
    {
        if (! question.answered && question.id == awaitingQuestionId)
        {
            question.answered = true;
            question.answer = {};
        }
    }
    awaitingQuestionId = {};
    awaitingToolUseId = {};
    toolResults.clear();

    addEntry (ConversationEntry::Kind::error, userText, {}, detail);
    log::write ("WARN ", "Planner error: " + userText + " (" + detail + ")");
    finish();
}

//==============================================================================================

juce::var PlannerSession::plannerStateToVar() const
{
    juce::Array<juce::var> owed;
    for (const auto& result : owedResults)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("toolUseId", result.toolUseId);
        o->setProperty ("content", result.content);
        o->setProperty ("isError", result.isError);
        owed.add (juce::var (o));
    }

    auto* state = new juce::DynamicObject();
    state->setProperty ("conversation", conversation->toVar());
    state->setProperty ("owedResults", owed);
    state->setProperty ("focus", stringsToVar (focus));
    state->setProperty ("vortaNotes", stringsToVar (vortaNotes));
    return juce::var (state);
}

juce::var PlannerSession::chatToVar() const
{
    const auto summary = chatSummary();

    juce::Array<juce::var> savedEntries, savedProposals, savedQuestions;
    for (const auto& entry : entries)
        savedEntries.add (entryToVar (entry));
    for (const auto& p : proposals)
        savedProposals.add (proposalToVar (p));
    for (const auto& q : questions)
        savedQuestions.add (questionToVar (q));

    auto* chat = new juce::DynamicObject();
    chat->setProperty ("version", 1);
    chat->setProperty ("id", chatId);
    chat->setProperty ("projectId", projectId);
    chat->setProperty ("createdMs", summary.createdMs);
    chat->setProperty ("updatedMs", summary.updatedMs);
    chat->setProperty ("interrupted", busy);
    chat->setProperty ("nextId", nextId);
    chat->setProperty ("entries", savedEntries);
    chat->setProperty ("proposals", savedProposals);
    chat->setProperty ("questions", savedQuestions);
    // A chat saved mid-request keeps the planner as it was before the request: its answer never came.
    chat->setProperty ("planner", busy ? stateBeforeRequest : plannerStateToVar());
    return juce::var (chat);
}

ChatSummary PlannerSession::chatSummary() const
{
    ChatSummary summary;
    summary.id = chatId;
    summary.projectId = projectId;
    summary.createdMs = createdMs;
    for (const auto& entry : entries)
    {
        if (entry.kind == ConversationEntry::Kind::user)
        {
            ++summary.messageCount;
            if (summary.title.isEmpty())
                summary.title = entry.text;
        }
        else if (entry.kind == ConversationEntry::Kind::assistant)
        {
            ++summary.messageCount;
        }
        summary.updatedMs = std::max (summary.updatedMs, entry.timeMs);
    }
    if (summary.createdMs == 0)
        summary.createdMs = summary.updatedMs;
    return summary;
}

void PlannerSession::resetChat()
{
    endAuditions();
    entries.clear();
    proposals.clear();
    questions.clear();
    focus.clear();
    vortaNotes.clear();
    scope = {};
    owedResults.clear();
    stateBeforeRequest = juce::var();
    conversation = std::make_unique<Conversation>();
    chatId = newIdentity();
    createdMs = 0;
    readOnly = false;
}

juce::Result PlannerSession::openChat (const juce::var& chat)
{
    if (busy)
        return juce::Result::fail ("A request is still running");

    const auto savedId = chat["id"].toString();
    if (detail::int32Or (chat, "version", 0) != 1 || ! ChatStore::isChatId (savedId))
        return juce::Result::fail ("Not a saved chat this version of the Vorta can read");

    resetChat();
    chatId = savedId;
    createdMs = detail::toInt64 (chat["createdMs"]);
    // A counter saved beyond what it can still draw is damaged; the restored ids raise it below.
    const auto savedNext = detail::int32Or (chat, "nextId", 0);
    nextId = savedNext <= lastIdNumber ? std::max (0, savedNext) : 0;
    const auto savedProject = chat["projectId"].toString();
    readOnly = savedProject.isNotEmpty() && projectId.isNotEmpty() && savedProject != projectId;

    if (const auto* list = chat["proposals"].getArray())
        for (const auto& saved : *list)
            if (auto p = proposalFromVar (saved))
                proposals.push_back (std::move (*p));

    if (const auto* list = chat["questions"].getArray())
    {
        for (const auto& saved : *list)
        {
            PendingQuestion q;
            q.id = saved["id"].toString();
            if (q.id.isEmpty() || ! idNumber (q.id).has_value())
                continue;
            q.question = saved["question"].toString();
            q.options = savedStrings (saved["options"]);
            q.candidateTracks = savedStrings (saved["candidateTracks"]);
            if (saved["answer"].isString())
            {
                q.answer = saved["answer"].toString();
                q.answered = true;
            }
            questions.push_back (std::move (q));
        }
    }

    if (const auto* list = chat["entries"].getArray())
    {
        for (const auto& saved : *list)
        {
            const auto kind = entryKindFromString (saved["kind"].toString());
            ConversationEntry entry;
            entry.id = saved["id"].toString();
            entry.refId = saved["refId"].toString();
            if (! kind.has_value() || entry.id.isEmpty() || ! idNumber (entry.id).has_value() || ! idNumber (entry.refId).has_value())
                continue;
            entry.kind = *kind;
            entry.text = saved["text"].toString();
            entry.detail = saved["detail"].toString();
            entry.timeMs = detail::toInt64 (saved["timeMs"]);
            entry.done = *kind == ConversationEntry::Kind::status || detail::boolOr (saved, "done", false);
            entries.push_back (std::move (entry));
        }
    }

    // New ids never repeat restored ones (every number here fits: the others were dropped).
    for (const auto& entry : entries)
        nextId = std::max ({ nextId, *idNumber (entry.id), *idNumber (entry.refId) });

    const auto planner = chat["planner"];
    focus = savedStrings (planner["focus"]);
    vortaNotes = savedStrings (planner["vortaNotes"]);
    if (const auto* owed = planner["owedResults"].getArray())
        for (const auto& saved : *owed)
            if (const auto toolUseId = saved["toolUseId"]; toolUseId.isString() && toolUseId.toString().isNotEmpty())
                owedResults.push_back ({ toolUseId.toString(), saved["content"], detail::boolOr (saved, "isError", false) });

    // A conversation whose last message is the user's never got its answer: the service would
    // refuse it, so the chat goes on in a fresh one.
    auto restored = conversationFromVar (planner["conversation"]);
    if (restored == nullptr || (! restored->messages.isEmpty() && restored->messages.getLast()["role"].toString() == "user"))
        startNewConversation();
    else
        conversation = std::move (restored);

    if (detail::boolOr (chat, "interrupted", false))
    {
        for (auto& q : questions)
        {
            if (! q.answered)
            {
                q.answered = true;
                q.answer = {};
            }
        }
        if (! readOnly)
            addEntry (ConversationEntry::Kind::error, "The Vorta closed before this request finished. Send it again to carry on.");
    }

    log::write ("INFO ", "Opened chat " + chatId + (readOnly ? " (from another project, read-only)" : ""));
    changed();
    return juce::Result::ok();
}

} // namespace mxo
