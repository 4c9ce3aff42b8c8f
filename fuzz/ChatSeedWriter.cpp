// Writes the seed corpus of the chat-file fuzz target: chats as the planner session saves them
// (its own chatToVar, one line each), built up as a session holds them after real requests; plus,
// named "rejected-...", saved chats that opening must refuse.
//
//   mxo_fuzz_chat_seed_writer <corpus root>     (the committed corpora live in fuzz/corpus)
#include "NoTracks.h"

#include <mxo_core/planner/PlannerSession.h>

#include <cstdio>

using namespace mxo;

namespace
{
constexpr const char* projectId = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
constexpr const char* otherProjectId = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
constexpr const char* vocalId = "3f2b8c1e-9d4a-4e7b-a6c5-1b2d3e4f5a6b";
constexpr const char* guitarId = "7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
constexpr juce::int64 startMs = 1767225600000;

using Kind = ConversationEntry::Kind;

/** One session with a clock that moves on a second per reading. */
struct Chat
{
    /** Fixed ids, so that the seeds are the same on every run. */
    Chat (const juce::String& chatId, const juce::String& project = projectId)
        : session (model, library, client, history, project, [this] { return nowMs += 1000; })
    {
        session.chatId = chatId;
        session.conversation->id = "c0" + chatId.substring (2);
    }

    juce::int64 nowMs = startMs;
    fuzz::NoTracks model;
    KnowledgeLibrary library;
    ProxyClient client;
    ChangeHistory history;
    PlannerSession session;
};

juce::var parsed (const char* text)
{
    return juce::JSON::parse (juce::String::fromUTF8 (text));
}

Move move (MoveType type, const juce::String& track, std::map<juce::String, double> settings, bool enabled = true)
{
    Move m;
    m.type = type;
    m.trackId = track;
    m.settings = std::move (settings);
    m.why = "The analysis shows a build-up there";
    m.source = "practice:vocal-presence";
    m.enabled = enabled;
    return m;
}

MixPlan plan (const juce::String& intent, bool leaveOneOut)
{
    MixPlan p;
    p.intent = intent;
    p.explain = "Cut the mud, then even out the level.";
    p.confidence = 0.8;
    p.targets = { vocalId, guitarId };
    p.moves = { move (MoveType::EqBell, vocalId, { { "freq_hz", 350.0 }, { "gain_db", -3.5 }, { "q", 1.4 } }),
                move (MoveType::DynCompressor, vocalId,
                      { { "threshold_db", -20.0 }, { "ratio", 3.0 }, { "attack_ms", 8.0 }, { "release_ms", 150.0 } }, ! leaveOneOut),
                move (MoveType::GainTrim, guitarId, { { "gain_db", -1.5 } }) };
    auto saturation = move (MoveType::ColorSaturation, guitarId, { { "drive_db", 6.0 }, { "mix_pct", 50.0 } });
    saturation.character = SaturationCharacter::Tube;
    p.moves.push_back (saturation);
    return p;
}

/** A request as the session runs it: the planner state kept, the user's line, the steps, the
    service's answer in the conversation and on screen, the end. */
void request (PlannerSession& s, const juce::String& text, const char* answerContent, const juce::String& answerText)
{
    s.busy = true;
    s.stateBeforeRequest = s.plannerStateToVar();
    s.addEntry (Kind::user, text);
    s.conversation->addUserRequest (text, s.vortaNotes.joinIntoString ("\n"), parsed (R"({"tracks":[]})"), s.owedResults);
    s.owedResults.clear();
    s.vortaNotes.clear();
    s.setStep ("Thinking");
    s.setStep ("Reading the tracks");

    auto* assistant = new juce::DynamicObject();
    assistant->setProperty ("role", "assistant");
    assistant->setProperty ("content", parsed (answerContent));
    s.conversation->messages.add (juce::var (assistant));
    s.addEntry (Kind::assistant, answerText);
    s.finish();
}

void propose (PlannerSession& s, Proposal::Status status, bool leaveOneOut, std::optional<int> credits)
{
    Proposal p;
    p.id = s.drawId ("p");
    p.plan = plan ("Seat the vocal", leaveOneOut);
    p.status = status;
    p.amountPercent = leaveOneOut ? 75 : 100;
    p.targetNames = { { vocalId, "Lead Vocal" }, { guitarId, "Rhythm Guitar" } };
    p.credits = credits;
    if (status == Proposal::Status::applied || status == Proposal::Status::undone)
    {
        p.changeId = "chg-" + p.id;
        p.appliedFromPreview = leaveOneOut;
    }
    s.addEntry (Kind::proposal, p.plan.intent, p.id);
    s.proposals.push_back (std::move (p));
}

void ask (PlannerSession& s, const juce::String& question, const juce::StringArray& options, const juce::String& answer)
{
    PendingQuestion q;
    q.id = s.drawId ("q");
    q.question = question;
    q.options = options;
    q.candidateTracks = { vocalId, guitarId };
    q.answered = answer.isNotEmpty();
    q.answer = answer;
    s.addEntry (Kind::question, question, q.id);
    s.questions.push_back (std::move (q));
}

/** Every kind of entry, a proposal of every status, answered and open questions, owed results. */
juce::var everyKind()
{
    Chat chat ("5e1d0c2b-3a49-4f87-9e6d-5c4b3a291807");
    auto& s = chat.session;
    request (s, "Make the vocal sit better",
             R"([{"type":"text","text":"The vocal is masked around 350 Hz."},)"
             R"({"type":"tool_use","id":"tu1","name":"propose_plan","input":{"intent":"Seat the vocal"}}])",
             "The vocal is masked around 350 Hz.");
    s.conversation->promptVersion = "planner-v7";
    propose (s, Proposal::Status::superseded, false, std::nullopt);
    propose (s, Proposal::Status::applied, true, 12);
    propose (s, Proposal::Status::undone, false, 3);
    propose (s, Proposal::Status::cancelled, true, 0);
    propose (s, Proposal::Status::proposed, true, 7);
    ask (s, "Which guitar?", { "Rhythm Guitar", "Lead Guitar" }, "Rhythm Guitar");
    ask (s, "How much brighter?", { "A little", "A lot", "Leave it" }, {});
    s.addEntry (Kind::error, "The planner hit a problem. Your session is untouched.", {}, "HTTP 502");
    s.owedResults = { { "tu1", juce::var ("Proposal p9 shown to the user."), false },
                      { "tu2", parsed (R"({"error":"no such track","track":"t-bass"})"), true } };
    s.focus = { vocalId, guitarId };
    s.vortaNotes = { "The user undid change chg-p8." };
    return s.chatToVar();
}

/** Saved while a request ran: the planner as it was before it, an open question. */
juce::var interrupted()
{
    Chat chat ("6f2e1d3c-4b5a-4098-af7e-6d5c4b3a2918");
    auto& s = chat.session;
    request (s, "Brighten the vocals", R"([{"type":"text","text":"Done."}])", "Done.");
    s.busy = true;
    s.stateBeforeRequest = s.plannerStateToVar();
    s.addEntry (Kind::user, "Now the guitars");
    s.conversation->addUserRequest ("Now the guitars", {}, {}, {});
    s.setStep ("Thinking");
    ask (s, "Which guitar?", { "Rhythm Guitar", "Lead Guitar" }, {});
    return s.chatToVar();
}

/** Saved while the first request ran: nothing to go back to. */
juce::var interruptedFirstRequest()
{
    Chat chat ("7a3f2e4d-5c6b-41a9-b08f-7e6d5c4b3a29");
    auto& s = chat.session;
    s.busy = true;
    s.addEntry (Kind::user, "Tighten the drums");
    s.setStep ("Thinking");
    return s.chatToVar();
}

/** Another project's chat, with an applied proposal. */
juce::var otherProject()
{
    Chat chat ("8b4a3f5e-6d7c-42ba-81a0-8f7e6d5c4b3a", otherProjectId);
    auto& s = chat.session;
    s.nextId = 40;
    request (s, "Warm up the guitar", R"([{"type":"text","text":"A little saturation will do."}])", "A little saturation will do.");
    propose (s, Proposal::Status::applied, false, 5);
    return s.chatToVar();
}

/** The answer to the latest request never came, but the request itself had ended. */
juce::var awaitingAnswer()
{
    Chat chat ("9c5b4a6f-7e8d-43cb-92b1-9a8f7e6d5c4b");
    auto& s = chat.session;
    s.addEntry (Kind::user, "Undo that");
    s.conversation->addUserRequest ("Undo that", {}, {}, { { "tu7", juce::var ("Applied."), false } });
    s.addEntry (Kind::error, "The planner did not answer in time.", {}, "timeout");
    return s.chatToVar();
}

juce::var edited (juce::var chat, const char* key, const juce::var& value)
{
    chat.getDynamicObject()->setProperty (key, value);
    return chat;
}

/** Whether a session of this project opens the chat with every entry, proposal and question it
    saved: a seed the reader drops parts of would exercise less than it seems to. */
bool opensWhole (const juce::var& chat)
{
    Chat reader ("1d2c3b4a-5f6e-47d8-89a0-b1c2d3e4f5a6");
    const auto count = [&chat] (const char* key) { return (size_t) chat[key].size(); };
    const auto notice = chat["interrupted"] == juce::var (true) && chat["projectId"] == juce::var (projectId) ? 1u : 0u;
    return reader.session.openChat (chat).wasOk() && reader.session.entries.size() == count ("entries") + notice
           && reader.session.proposals.size() == count ("proposals") && reader.session.questions.size() == count ("questions");
}

bool write (const juce::File& folder, const char* name, const juce::var& chat)
{
    const bool rejected = juce::String (name).startsWith ("rejected-");
    if (rejected ? Chat ("1d2c3b4a-5f6e-47d8-89a0-b1c2d3e4f5a6").session.openChat (chat).wasOk() : ! opensWhole (chat))
    {
        std::fprintf (stderr, "%s does not open as its name says\n", name);
        return false;
    }

    const auto file = folder.getChildFile (name);
    if (! folder.createDirectory() || ! file.replaceWithText (juce::JSON::toString (chat, true), false, false, nullptr))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).getChildFile ("chat_file");
    const auto full = everyKind();
    const bool written = write (folder, "every-kind.json", full) && write (folder, "interrupted.json", interrupted())
                         && write (folder, "interrupted-first-request.json", interruptedFirstRequest())
                         && write (folder, "other-project.json", otherProject())
                         && write (folder, "awaiting-answer.json", awaitingAnswer())
                         && write (folder, "rejected-version-2.json", edited (full.clone(), "version", 2))
                         && write (folder, "rejected-id-dash-out-of-place.json",
                                   edited (full.clone(), "id", "a1b2c3d4e-5f6-4a7b-8c9d-0e1f2a3b4c5d"))
                         && write (folder, "rejected-id-a-path.json", edited (full.clone(), "id", "../a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"));
    return written ? 0 : 1;
}
