/*
 * Turns the processor's present state into one tree of JSON-like values for the page. Small
 * helpers each convert one part, and buildState gathers the parts and joins them under one object.
 * Conversation entries hold only the id of their question or proposal, so these are looked up in
 * the session while the tree is built. Without a session the tree keeps its shape, with no tracks,
 * no conversation and neutral chat and busy values.
 */
#include "PageState.h"

#include "PageJson.h"

#include "PageNatives.h"

#include "ProposalJson.h"
#include "TrackSummary.h"
#include "VortaProcessor.h"

namespace vortaUi
{
namespace
{
    // The page refuses an object of any other version.
    constexpr int bridgeVersion = 6;
    constexpr int tier = 1;

    // Clock times only: the page shows the day's changes, and the machine's zone is the user's.
    juce::String clockTime (juce::int64 timeMs)
    {
        // Local time on a 24-hour clock with leading zeros, such as "09:05".
        return juce::Time (timeMs).formatted ("%H:%M");
    }

    juce::String serviceText (mxo::ServiceStatus::Service service)
    {
        switch (service)
        {
            case mxo::ServiceStatus::Service::ok: return "ok";
            case mxo::ServiceStatus::Service::unreachable: return "unreachable";
            case mxo::ServiceStatus::Service::unauthorized: return "unauthorized";
            // Shares its branch with default, so a value outside the enum's known ones also reads
            // as "unconfigured".
            case mxo::ServiceStatus::Service::unconfigured:
            default: return "unconfigured";
        }
    }

    juce::String accountText (mxo::VortaAccount::State state)
    {
        switch (state)
        {
            case mxo::VortaAccount::State::Starting: return "starting";
            case mxo::VortaAccount::State::Waiting: return "waiting";
            case mxo::VortaAccount::State::SignedIn: return "signedIn";
            case mxo::VortaAccount::State::Failed: return "failed";
            // As in serviceText, an unknown value falls to the most modest answer, here
            // "signedOut".
            case mxo::VortaAccount::State::SignedOut:
            default: return "signedOut";
        }
    }

    juce::var proxyObject (const mxo::ServiceStatus& status)
    {
        // The raw pointer is held by the var returned below. DynamicObject is reference counted,
        // so nothing here deletes it.
        auto* proxy = new juce::DynamicObject();
        proxy->setProperty ("status", serviceText (status.getService()));
        proxy->setProperty ("message", textOrNull (status.getMessage()));
        return juce::var (proxy);
    }

    // A null account is a normal case, and the object then carries "mode" alone. The page has to
    // read "mode" before it looks for the other properties.
    juce::var accountObject (const mxo::VortaAccount* account, const mxo::ServiceStatus& status, const juce::String& topUpUrl)
    {
        auto* object = new juce::DynamicObject();
        if (account == nullptr)
        {
            // A token in config.json: there is nothing to sign in to and no credits to show.
            object->setProperty ("mode", "token");
            return juce::var (object);
        }

        const auto deadline = account->getDeadline();
        object->setProperty ("mode", "account");
        object->setProperty ("status", accountText (account->getState()));
        object->setProperty ("userCode", textOrNull (account->getCode().userCode));
        object->setProperty ("verificationUrl", textOrNull (account->getCode().verificationUri));
        // A deadline of 0 or less means there is none, and is sent as a void value instead of a
        // time in 1970.
        object->setProperty ("expiresAt", deadline > 0 ? juce::var (deadline) : juce::var());
        object->setProperty ("message", textOrNull (account->getMessage()));
        // A void value means the balance is not known, which keeps it apart from a known balance
        // of 0.
        object->setProperty ("balance", status.isBalanceKnown() ? juce::var (status.getBalance()) : juce::var());
        object->setProperty ("outOfCredits", status.isOutOfCredits());
        object->setProperty ("topUpUrl", topUpUrl);
        return juce::var (object);
    }

    juce::var questionObject (const mxo::PendingQuestion& question)
    {
        juce::Array<juce::var> options;
        for (const auto& option : question.options)
            options.add (option);

        auto* object = new juce::DynamicObject();
        object->setProperty ("id", question.id);
        object->setProperty ("question", question.question);
        object->setProperty ("options", options);
        // Void until the question is answered, so that an empty answer still differs from no
        // answer.
        object->setProperty ("answered", question.answered ? juce::var (question.answer) : juce::var());
        return juce::var (object);
    }

    // Gives a pointer into the vector itself, or null when no item has the id. It is good only
    // until the vector changes, so callers use it at once and do not keep it.
    template <typename Item>
    const Item* findById (const std::vector<Item>& items, const juce::String& id)
    {
        for (const auto& item : items)
            if (item.id == id)
                return &item;
        return nullptr;
    }

    /** The page's item of one entry; void for a question or proposal entry whose question or
        proposal is gone. */
    juce::var conversationItem (const mxo::ConversationEntry& entry, mxo::PlannerSession& session, const FenloRegistry& registry)
    {
        using Kind = mxo::ConversationEntry::Kind;

        // Put into a var before the switch, so that the early returns for a missing question or
        // proposal release the half-built object.
        auto* item = new juce::DynamicObject();
        juce::var result (item);
        item->setProperty ("id", entry.id);
        item->setProperty ("kind", mxo::toString (entry.kind));

        switch (entry.kind)
        {
            case Kind::user:
            case Kind::assistant:
            default: // a kind of no known value reads as an assistant entry
                item->setProperty ("text", entry.text);
                item->setProperty ("time", clockTime (entry.timeMs));
                break;

            case Kind::status:
                item->setProperty ("text", entry.text);
                item->setProperty ("done", entry.done);
                break;

            case Kind::question:
                // The question is read when the state is built, not when the entry was made, so an
                // answer given later shows up in the old entry.
                if (const auto* question = findById (session.questions, entry.refId))
                    item->setProperty ("question", questionObject (*question));
                else
                    return {};
                break;

            case Kind::proposal:
                // The proposal's status, amount and warning are likewise those of now, since
                // proposalJson works from the session's current copy.
                if (const auto* proposal = findById (session.proposals, entry.refId))
                    item->setProperty ("proposal", proposalJson (*proposal, session, registry));
                else
                    return {};
                break;

            case Kind::error:
                item->setProperty ("text", entry.text);
                item->setProperty ("detail", textOrNull (entry.detail));
                break;
        }
        return result;
    }

    juce::var historyRow (const mxo::ChangeRecord& record)
    {
        // The map is ordered by track id, which is the order the page lists the names in.
        juce::Array<juce::var> names;
        for (const auto& [id, name] : record.trackNames)
            names.add (name);

        auto* row = new juce::DynamicObject();
        row->setProperty ("changeId", record.changeId);
        row->setProperty ("time", clockTime (record.timeMs));
        row->setProperty ("label", record.label);
        row->setProperty ("trackNames", names);
        // Every origin other than User is sent as "ai".
        row->setProperty ("source", record.origin == mxo::ChangeOrigin::User ? "user" : "ai");
        row->setProperty ("undone", record.undone);
        return juce::var (row);
    }
} // namespace

// Reads the processor afresh on each call and keeps nothing between calls. Several parts depend on
// the session, and each one checks it for null by itself, so a new part that uses the session
// needs its own check.
juce::var buildState (VortaProcessor& processor)
{
    const auto& registry = processor.getRegistry();
    auto* session = processor.getSession(); // null only once the processor is torn down
    const auto& status = processor.getServiceStatus();

    juce::Array<juce::var> tracks;
    juce::String firstTrackId;
    for (const auto& track : registry.getTracks())
    {
        // trackSummary needs the session's resolver, so without a session no track is listed and
        // firstTrackId stays empty too.
        if (session == nullptr)
            break;
        // Takes the first id that is not empty, in the registry's order, for the fallback
        // selection below.
        if (firstTrackId.isEmpty())
            firstTrackId = track.fenloId;
        tracks.add (trackSummary (track, session->resolver));
    }

    juce::Array<juce::var> conversation;
    // Entries whose question or proposal has gone come back void and are left out. Three entries,
    // the second of them such a question, give a list of two, so a position in this list is not an
    // index into session->entries.
    if (session != nullptr)
        for (const auto& entry : session->entries)
            if (auto item = conversationItem (entry, *session, registry); ! item.isVoid())
                conversation.add (item);

    juce::Array<juce::var> history;
    // Keeps the order of getRecords, in which plannerHooks treats the last record as the newest.
    for (const auto& record : processor.getHistory().getRecords())
        history.add (historyRow (record));

    // The page selects the first track while nothing is chosen; the processor keeps its own choice.
    auto selected = processor.getSelectedTrackId();
    // Only the local copy changes. With tracks "a" and "b" and no choice made, the page is told
    // "a" while the processor's own selection remains empty.
    if (selected.isEmpty())
        selected = firstTrackId;

    auto* chat = new juce::DynamicObject();
    // Without a session the id is an empty string while the title is void, so the two differ in
    // type as well as in value.
    chat->setProperty ("id", session != nullptr ? session->chatId : juce::String());
    chat->setProperty ("title", session != nullptr ? textOrNull (session->chatSummary().title) : juce::var());
    chat->setProperty ("readOnly", session != nullptr && session->readOnly);

    auto* busy = new juce::DynamicObject();
    // The null test comes first in each of these expressions, so the session is not touched once
    // it is gone.
    busy->setProperty ("active", session != nullptr && session->busy);
    busy->setProperty ("step", session != nullptr ? textOrNull (session->step) : juce::var());

    auto* state = new juce::DynamicObject();
    state->setProperty ("bridgeVersion", bridgeVersion);
    state->setProperty ("hostName", processor.getHostName());
    state->setProperty ("tier", tier);
    state->setProperty ("proxy", proxyObject (status));
    state->setProperty ("account", accountObject (processor.getAccount(), status, topUpPage (processor))); // what "Buy credits" opens
    state->setProperty ("tracks", tracks);
    state->setProperty ("selectedTrackId", textOrNull (selected));
    state->setProperty ("chat", juce::var (chat));
    state->setProperty ("conversation", conversation);
    state->setProperty ("busy", juce::var (busy));
    state->setProperty ("history", history);
    return juce::var (state);
}

} // namespace vortaUi
