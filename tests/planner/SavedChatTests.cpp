// Saved chats from the planner's side: which ids name chat files, the chat list, and what opening a
// chat file (written by anyone) restores, drops and limits.
#include <mxo_core/planner/ChatStore.h>
#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Json.h>

#include "PlannerHarness.h"
#include "MessageBuilders.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

using namespace mxo;
using mxo::test::PlannerHarness;

namespace
{
using Kind = ConversationEntry::Kind;

// Reports unreadable text as a test failure and still returns a void var. GoogleTest's ASSERT
// macros cannot be used here, since they return without a value.
juce::var jsonOf (const juce::String& text)
{
    const auto parsed = json::parse (text);
    EXPECT_TRUE (parsed.has_value()) << text;
    return parsed.value_or (juce::var());
}

// Both moves sit on the same track and differ in gain, and neither has an "enabled" key, so tests
// can switch one off and see that the other keeps its own state.
constexpr const char* planText = R"({"intent":"Brighten","explain":"A lift.","confidence":0.8,"targets":["t-vox"],
    "moves":[{"track_id":"t-vox","why":"w","source":"kb:e1","type":"gain.trim","settings":[{"name":"gain_db","value":-2}]},
             {"track_id":"t-vox","why":"w","source":"kb:e1","type":"gain.trim","settings":[{"name":"gain_db","value":-1}]}]})";

/** A chat file of another project: entries e1 and e2, one proposal "p2", one open question "q3"
    and a conversation answered by the assistant. `edit` changes it before it is written out. */
juce::var savedChat (const juce::String& id, const std::function<void (juce::DynamicObject&)>& edit = {})
{
    // The id is pasted into the JSON unescaped, so it must hold no quote or backslash. Entries,
    // proposals and questions carry numbers from one counter behind different letters, hence e1,
    // e2, p2 and q3 with nextId 3. The foreign projectId is what makes the chat open read-only in
    // a session that has a project of its own.
    auto chat = jsonOf (R"({"version":1,"id":")" + id + R"(","projectId":"another-project","createdMs":5,"updatedMs":9,
        "interrupted":false,"nextId":3,
        "entries":[{"id":"e1","kind":"user","text":"Brighten","detail":"","done":false,"timeMs":5,"refId":""},
                   {"id":"e2","kind":"proposal","text":"Brighten","detail":"","done":false,"timeMs":9,"refId":"p2"}],
        "proposals":[{"id":"p2","status":"proposed","plan":)" + juce::String (planText) + R"(,"amountPercent":100,
                      "changeId":"","appliedFromPreview":false,"targetNames":{"t-vox":"Lead Vox"},"credits":null}],
        "questions":[{"id":"q3","question":"Which?","options":["A","B"],"candidateTracks":[],"answer":null}],
        "planner":{"conversation":{"id":"c1","promptVersion":"v2","userTurns":1,
                   "messages":[{"role":"user","content":[{"type":"text","text":"Brighten"}]},
                               {"role":"assistant","content":[{"type":"text","text":"Done."}]}]},
                   "owedResults":[{"toolUseId":"tu1","content":"owed","isError":false}],"focus":["t-vox"],"vortaNotes":[]}})");
    // The default is an empty std::function, and calling that would throw. An edit works on the
    // object the var holds, so its changes are in the chat returned.
    if (edit)
        edit (*chat.getDynamicObject());
    return chat;
}

// Returns the object inside the chat, not a copy, so setProperty on it changes the chat itself.
// The list must exist and have an object at the index, because the pointer is dereferenced
// unchecked.
juce::DynamicObject& objectAt (juce::DynamicObject& chat, const char* list, int index)
{
    return *chat.getProperty (list)[index].getDynamicObject();
}
} // namespace

TEST (SavedChats, OnlyDashedUuidsNameChatFilesAndLoadGivesOnlyTheChatAskedFor)
{
    // The accepted ids show that both letter cases pass and that the form alone counts, since all
    // zeros is fine. The refused ones each break one thing: a path, a dash moved by one place, a
    // digit too few, a digit too many, a "g" that is not hexadecimal, and nothing at all.
    const struct
    {
        const char* id;
        bool valid;
    } ids[] = {
        { "3f2b8c1e-9d4a-4e7b-a6c5-1b2d3e4f5a6b", true },  { "3F2B8C1E-9D4A-4E7B-A6C5-1B2D3E4F5A6B", true },
        { "00000000-0000-0000-0000-000000000000", true },  { "../x", false },
        { "3f2b8c1e9-d4a-4e7b-a6c5-1b2d3e4f5a6b", false }, { "3f2b8c1e-9d4a-4e7b-a6c5-1b2d3e4f5a6", false },
        { "3f2b8c1e-9d4a-4e7b-a6c5-1b2d3e4f5a6bb", false }, { "3f2b8c1e-9d4a-4e7b-a6c5-1b2d3e4f5a6g", false },
        { "", false },
    };
    for (const auto& c : ids)
        EXPECT_EQ (ChatStore::isChatId (c.id), c.valid) << c.id;

    test::ScopedAppSupportDir appSupport;
    const ChatStore store (appSupport.folder().getChildFile ("Chats"));
    EXPECT_FALSE (store.load ("3f2b8c1e-9d4a-4e7b-a6c5-1b2d3e4f5a6b").has_value()) << "no folder yet";
    ASSERT_TRUE (store.folder.createDirectory());

    const juce::String good ("3f2b8c1e-9d4a-4e7b-a6c5-1b2d3e4f5a6b"), other ("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");
    ASSERT_TRUE (store.chatFile (good).replaceWithText (R"({"id":")" + good + "\"}"));
    // A well-formed chat under a valid name whose content carries the id of the other file.
    // Loading it by its file name has to fail, or a caller would get a different chat from the one
    // asked for.
    ASSERT_TRUE (store.chatFile (other).replaceWithText (R"({"id":")" + good + "\"}"));
    ASSERT_TRUE (store.folder.getChildFile ("x.chat.json").replaceWithText (R"({"id":"../x"})"));
    const auto bad = juce::String ("b1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");
    ASSERT_TRUE (store.chatFile (bad).replaceWithText ("not json"));
    // A folder now stands where the chat file would be, so a path that exists is not yet a chat
    // that can be read.
    ASSERT_TRUE (store.chatFile ("c1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d").createDirectory());

    const auto loaded = store.load (good);
    ASSERT_TRUE (loaded.has_value());
    EXPECT_EQ ((*loaded)["id"], juce::var (good));
    // The first two are not chat ids; the next three have a wrong id inside, no JSON, and a folder
    // in place of a file. The last is the good id in capitals: it passes isChatId, but where the
    // file system ignores case it finds a file whose inner id is spelled in small letters, and the
    // comparison is exact.
    for (const auto* id : { "../x", "3f2b8c1e9-d4a-4e7b-a6c5-1b2d3e4f5a6b", "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",
                            "b1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", "c1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",
                            "3F2B8C1E-9D4A-4E7B-A6C5-1B2D3E4F5A6B" })
        EXPECT_FALSE (store.load (id).has_value()) << id;
}

TEST (SavedChats, TheListIsNewestFirstAndLeavesOutWhatItCannotShow)
{
    test::ScopedAppSupportDir appSupport;
    const ChatStore store (appSupport.folder().getChildFile ("Chats"));
    EXPECT_TRUE (store.list().empty()) << "no folder yet";
    ASSERT_TRUE (store.folder.createDirectory());

    // The chat file holds just "{}" and its row is still listed, so the list depends on the file
    // being there and not on what it contains. Passing false leaves that file out.
    const auto write = [&store] (const juce::String& id, const juce::String& summary, bool withChat = true) {
        EXPECT_TRUE (store.summaryFile (id).replaceWithText (summary));
        if (withChat)
        {
            EXPECT_TRUE (store.chatFile (id).replaceWithText ("{}"));
        }
    };
    // The title ends in the first character of the id, so the summary of a gets "T a" and a row
    // can be matched to the file it came from.
    const auto summary = [] (const juce::String& id, int updatedMs, int version = 1) {
        return R"({"version":)" + juce::String (version) + R"(,"id":")" + id + R"(","projectId":"p","title":"T )" + id.substring (0, 1)
               + R"(","createdMs":1,"updatedMs":)" + juce::String (updatedMs) + R"(,"messageCount":2})";
    };
    const juce::String a ("aaaaaaaa-0000-4000-8000-000000000000"), b ("bbbbbbbb-0000-4000-8000-000000000000"),
        c ("cccccccc-0000-4000-8000-000000000000"), d ("dddddddd-0000-4000-8000-000000000000"),
        e ("eeeeeeee-0000-4000-8000-000000000000"), f ("ffffffff-0000-4000-8000-000000000000");
    // Written before b with the same time of 50, so finding b first cannot come from the order of
    // writing.
    write (c, summary (c, 50));
    write (b, summary (b, 50));
    write (a, summary (a, 10));
    // With 90, and 99 for f below, the rejected summaries are newer than the good ones and would
    // take the first rows if they slipped in.
    write (d, summary (d, 90), false);      // its chat file is gone
    write (e, summary (e, 90, 2));          // another version
    write (f, R"({"id":")" + f + R"(","updatedMs":99})"); // no version
    write ("../up", summary ("../up", 90));
    // A file cut short must cost no more than its own row; the good summaries beside it are still
    // listed.
    ASSERT_TRUE (store.folder.getChildFile ("broken.summary.json").replaceWithText ("{"));
    ASSERT_TRUE (store.folder.getChildFile ("sub").createDirectory());
    // A copy of a in a subfolder, dated 999. If the list went into subfolders, this would come
    // first or add a fourth row.
    ASSERT_TRUE (store.folder.getChildFile ("sub").getChildFile (a + ".summary.json").replaceWithText (summary (a, 999)));

    const auto rows = store.list();
    // Stops here on a wrong count, as the lines below index three rows. The expected order is b
    // and c at 50, then a at 10.
    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (rows[0].id, b) << "equal times in ascending id order";
    EXPECT_EQ (rows[1].id, c);
    EXPECT_EQ (rows[2].id, a);
    EXPECT_EQ (rows[2].title, "T a");
    EXPECT_EQ (rows[2].projectId, "p");
    EXPECT_EQ (rows[2].createdMs, 1);
    EXPECT_EQ (rows[2].updatedMs, 10);
    EXPECT_EQ (rows[2].messageCount, 2);
}

TEST (SavedChats, OpeningRestoresWhatIsWholeDropsDamagedPartsAndLimitsNumbers)
{
    // In capitals on purpose: the first case expects the session to keep the id exactly as the
    // file spells it.
    const juce::String id ("3F2B8C1E-9D4A-4E7B-A6C5-1B2D3E4F5A6B");
    // Joins the ids in order, so a single string shows which entries survived, which were dropped
    // and whether the order held.
    const auto restoredEntries = [] (const PlannerSession& s) {
        juce::StringArray ids;
        for (const auto& entry : s.entries)
            ids.add (entry.id);
        return ids.joinIntoString (",");
    };

    // Each case damages a fresh copy of the saved chat and checks the session that opened it.
    // Opening succeeds in all of them: a bad part is dropped or limited by itself and does not
    // cause the whole chat to be refused.
    const struct
    {
        const char* name;
        std::function<void (juce::DynamicObject&)> edit;
        std::function<void (const PlannerSession&)> check;
    } cases[] = {
        { "as saved",
          {},
          [&] (const PlannerSession& s) {
              EXPECT_EQ (s.chatId, "3F2B8C1E-9D4A-4E7B-A6C5-1B2D3E4F5A6B");
              EXPECT_TRUE (s.readOnly);
              EXPECT_EQ (restoredEntries (s), "e1,e2");
              EXPECT_EQ (s.nextId, 3);
              EXPECT_EQ (s.createdMs, 5);
              // An ASSERT in a lambda leaves that lambda only, which is enough to keep the
              // indexing below from reading an empty list.
              ASSERT_EQ (s.proposals.size(), 1u);
              EXPECT_EQ (s.proposals[0].amountPercent, 100);
              // The file says null here, which is kept apart from a credit count of 0.
              EXPECT_FALSE (s.proposals[0].credits.has_value());
              EXPECT_EQ (s.proposals[0].targetNames.at ("t-vox"), "Lead Vox");
              EXPECT_EQ (s.conversation->id, "c1");
              EXPECT_EQ (s.conversation->promptVersion, "v2");
              EXPECT_EQ (s.owedResults.size(), 1u);
              EXPECT_EQ (s.focus, juce::StringArray ("t-vox"));
              ASSERT_EQ (s.questions.size(), 1u);
              EXPECT_FALSE (s.questions[0].answered);
          } },
        { "amount 10, turns 35, counter -7, credits 3.9",
          [] (juce::DynamicObject& c) {
              // Below the lower limit, so it is raised to 50; the next case sends 400 and gets
              // 150.
              objectAt (c, "proposals", 0).setProperty ("amountPercent", 10);
              // The fraction is cut off, not rounded: 3.9 becomes 3.
              objectAt (c, "proposals", 0).setProperty ("credits", 3.9);
              c.getProperty ("planner")["conversation"].getDynamicObject()->setProperty ("userTurns", 35);
              // The negative counter is first taken as 0, then e1, e2 and the refId p2 raise it to
              // 2. The question's q3 does not raise it; the untouched file ends at 3 because its
              // own nextId says so.
              c.setProperty ("nextId", -7);
          },
          [] (const PlannerSession& s) {
              EXPECT_EQ (s.proposals[0].amountPercent, 50);
              EXPECT_EQ (s.proposals[0].credits, std::optional<int> (3));
              EXPECT_EQ (s.conversation->userTurns, 20);
              EXPECT_EQ (s.nextId, 2) << "raised from 0 by the restored ids";
          } },
        { "amount 400, turns -3, credits as text, no amount key elsewhere",
          [] (juce::DynamicObject& c) {
              objectAt (c, "proposals", 0).setProperty ("amountPercent", 400);
              // A number written as text is not converted, so the proposal opens without credits.
              objectAt (c, "proposals", 0).setProperty ("credits", "5");
              c.getProperty ("planner")["conversation"].getDynamicObject()->setProperty ("userTurns", -3);
          },
          [] (const PlannerSession& s) {
              EXPECT_EQ (s.proposals[0].amountPercent, 150);
              EXPECT_FALSE (s.proposals[0].credits.has_value());
              EXPECT_EQ (s.conversation->userTurns, 0);
          } },
        { "ids e12 and p40 raise the counter; e, x7y and an empty refId count 0",
          [] (juce::DynamicObject& c) {
              objectAt (c, "entries", 0).setProperty ("id", "e12");
              // No proposal is called p40, yet the number counts: a new id must not repeat one
              // that an entry still refers to.
              objectAt (c, "entries", 1).setProperty ("refId", "p40");
              // These entries lack detail, done, timeMs and refId and are still restored, so
              // missing keys do not make an entry damaged. Their ids have no number after a single
              // letter and leave the counter at 40.
              auto extra = jsonOf (R"([{"id":"e","kind":"assistant","text":"a"},{"id":"x7y","kind":"assistant","text":"b"}])");
              for (const auto& entry : *extra.getArray())
                  c.getProperty ("entries").getArray()->add (entry);
          },
          [&] (const PlannerSession& s) {
              EXPECT_EQ (restoredEntries (s), "e12,e2,e,x7y");
              EXPECT_EQ (s.nextId, 40);
          } },
        { "numbers beyond the counter are damaged ids",
          [] (juce::DynamicObject& c) {
              // Too large even for 64 bits, so reading the digits must notice the overflow instead
              // of wrapping to some smaller number.
              objectAt (c, "entries", 0).setProperty ("id", "e99999999999999999999");
              // This is the largest int. It would fit, but the counter stops one below it, so it
              // cannot be a drawn id. The damaged refId costs the whole entry e2, not just the
              // reference.
              objectAt (c, "entries", 1).setProperty ("refId", "p2147483647");
              // This is 2 to the power of 32, plus 2. Cut to 32 bits it would turn into 2 and pass
              // for the proposal p2.
              objectAt (c, "proposals", 0).setProperty ("id", "p4294967298");
              objectAt (c, "questions", 0).setProperty ("id", "q2147483648");
              // A counter too large for an int falls back to 0 and is not limited to the maximum.
              // With both entries dropped nothing raises it again.
              c.setProperty ("nextId", 1.0e12);
          },
          [&] (const PlannerSession& s) {
              EXPECT_EQ (restoredEntries (s), "");
              EXPECT_TRUE (s.proposals.empty());
              EXPECT_TRUE (s.questions.empty());
              EXPECT_EQ (s.nextId, 0);
          } },
        { "damaged parts one by one",
          [] (juce::DynamicObject& c) {
              // An unknown kind drops this entry alone. Entry e2 stays even though the next line
              // makes its proposal p2 unreadable, so an entry may refer to a proposal that was not
              // restored.
              objectAt (c, "entries", 0).setProperty ("kind", "system");
              objectAt (c, "proposals", 0).setProperty ("status", "maybe");
              objectAt (c, "questions", 0).setProperty ("id", "");
              auto& planner = *c.getProperty ("planner").getDynamicObject();
              // A result needs a non-empty text as toolUseId, which rules out the first two. The
              // third is kept although its content is an object and isError is missing.
              planner.setProperty ("owedResults", jsonOf (R"([{"toolUseId":""},{"toolUseId":7},{"toolUseId":"tu9","content":{"a":1}}])"));
              // The number and the null are skipped, and the names around them keep their order.
              planner.setProperty ("focus", jsonOf (R"(["t-vox", 3, null, "t-bass"])"));
              planner.setProperty ("vortaNotes", "not a list");
          },
          [&] (const PlannerSession& s) {
              EXPECT_EQ (restoredEntries (s), "e2");
              EXPECT_TRUE (s.proposals.empty());
              EXPECT_TRUE (s.questions.empty());
              ASSERT_EQ (s.owedResults.size(), 1u);
              EXPECT_EQ (s.owedResults[0].toolUseId, "tu9");
              EXPECT_EQ (s.focus, juce::StringArray ("t-vox", "t-bass"));
              EXPECT_TRUE (s.vortaNotes.isEmpty());
          } },
        { "saved moves of another length keep every move enabled; same length takes each flag",
          [] (juce::DynamicObject& c) {
              // Sets the key on the first move alone. The second has none and opens enabled, so a
              // missing flag means on.
              auto* moves = objectAt (c, "proposals", 0).getProperty ("plan")["moves"].getArray();
              (*moves)[0].getDynamicObject()->setProperty ("enabled", false);
          },
          [] (const PlannerSession& s) {
              EXPECT_FALSE (s.proposals[0].plan.moves[0].enabled);
              EXPECT_TRUE (s.proposals[0].plan.moves[1].enabled);
          } },
        { "a conversation whose last message is the user's starts afresh",
          [] (juce::DynamicObject& c) {
              // Takes away the assistant's reply, which leaves the user's message last. The
              // conversation is then replaced by an empty one with a new id, and the results owed
              // to the old one go with it.
              c.getProperty ("planner")["conversation"]["messages"].getArray()->remove (1);
          },
          [] (const PlannerSession& s) {
              EXPECT_NE (s.conversation->id, "c1");
              EXPECT_TRUE (s.conversation->messages.isEmpty());
              EXPECT_TRUE (s.owedResults.empty());
          } },
        { "an empty message list is a conversation",
          [] (juce::DynamicObject& c) {
              // No messages means no unanswered user message either, so unlike in the case before,
              // both the id and the owed result are kept.
              c.getProperty ("planner")["conversation"].getDynamicObject()->setProperty ("messages", juce::Array<juce::var>());
          },
          [] (const PlannerSession& s) {
              EXPECT_EQ (s.conversation->id, "c1");
              EXPECT_EQ (s.owedResults.size(), 1u);
          } },
        { "a chat without a project is never read-only",
          [] (juce::DynamicObject& c) { c.setProperty ("projectId", ""); },
          [] (const PlannerSession& s) { EXPECT_FALSE (s.readOnly); } },
    };

    for (const auto& c : cases)
    {
        // Adds the case name to each failure, which would otherwise show just a line inside a
        // shared lambda.
        SCOPED_TRACE (c.name);
        // A new session for each case, so neither the counter nor parts restored earlier can hide
        // a wrong result.
        PlannerHarness h;
        ASSERT_TRUE (h.session.openChat (savedChat (id, c.edit)).wasOk());
        c.check (h.session);
    }

    // A session without a project opens every chat writable.
    PlannerHarness unowned;
    // The chat still names another project, yet it opens writable. Together with the last case
    // this means read-only takes a project on both sides.
    unowned.session.projectId = {};
    ASSERT_TRUE (unowned.session.openChat (savedChat (id)).wasOk());
    EXPECT_FALSE (unowned.session.readOnly);
}

TEST (SavedChats, ARefusedChatLeavesTheOpenOneAsItWas)
{
    PlannerHarness h;
    // Gives the open chat something to lose, so a refusal that came after clearing the session
    // would show in the comparison at the end.
    h.session.addEntry (Kind::user, "Keep me");
    const auto before = juce::JSON::toString (h.session.chatToVar(), true);

    const auto id = newIdentity();
    // Two chats fail on the version, newer or missing, and two on the id: a path, and a UUID of
    // the right length with its dashes replaced. All four give the same message.
    const juce::var refused[] = {
        savedChat (id, [] (juce::DynamicObject& c) { c.setProperty ("version", 2); }),
        savedChat (id, [] (juce::DynamicObject& c) { c.removeProperty ("version"); }),
        savedChat ("../x"),
        savedChat (id.replaceCharacter ('-', 'x')),
    };
    for (const auto& chat : refused)
    {
        const auto result = h.session.openChat (chat);
        EXPECT_EQ (result.getErrorMessage(), "Not a saved chat this version of the Vorta can read");
    }
    // The chat offered next is readable, so the busy flag alone is the reason for refusing it. It
    // is put back before the final comparison.
    h.session.busy = true;
    EXPECT_EQ (h.session.openChat (savedChat (id)).getErrorMessage(), "A request is still running");
    h.session.busy = false;
    EXPECT_EQ (juce::JSON::toString (h.session.chatToVar(), true), before);
    // Adding the entry at the top left this count at 0 as well, so the refusals are checked to
    // have reported no change.
    EXPECT_EQ (h.changes, 0);
}

TEST (SavedChats, AProposalSurvivesSavingAndOpeningAndANewChatKeepsCounting)
{
    PlannerHarness h;
    h.session.addEntry (Kind::user, "Brighten");
    Proposal p;
    // Takes its number from the same counter as the entries: the user entry got e1, this is p2,
    // and the proposal entry below becomes e3.
    p.id = h.session.drawId ("p");
    // An empty result from parse means the plan was read without an error.
    ASSERT_TRUE (MixPlan::parse (jsonOf (planText), p.plan).isEmpty());
    p.plan.moves[1].enabled = false;
    p.status = Proposal::Status::applied;
    p.amountPercent = 75;
    p.changeId = "c7";
    p.appliedFromPreview = true;
    p.credits = 4;
    // Listed with the vocal first, while the saved keys are expected sorted, "t-bass" before
    // "t-vox", whatever order they were given in.
    p.targetNames = { { "t-vox", "Lead Vox" }, { "t-bass", "Bass DI" } };
    p.auditioning = true; // lives only in memory
    h.session.proposals.push_back (p);
    h.session.addEntry (Kind::proposal, "Brighten", p.id);

    const auto saved = h.session.chatToVar();
    const auto& proposal = saved["proposals"][0];
    // Compares the complete key list in order, so a field added to the file, such as auditioning,
    // makes this fail.
    EXPECT_EQ (test::keysOf (proposal), juce::StringArray ({ "id", "status", "plan", "amountPercent", "changeId", "appliedFromPreview",
                                                            "targetNames", "credits" }));
    EXPECT_EQ (test::keysOf (proposal["targetNames"]), juce::StringArray ("t-bass", "t-vox")) << "in byte order of the ids";
    EXPECT_EQ (test::keysOf (saved["entries"][0]), juce::StringArray ({ "id", "kind", "text", "detail", "done", "timeMs", "refId" }));

    PlannerHarness other;
    // Taking over the project makes this the reopening of one's own chat and not of a foreign one,
    // which would be read-only.
    other.session.projectId = h.session.projectId;
    ASSERT_TRUE (other.session.openChat (saved).wasOk());
    ASSERT_EQ (other.session.proposals.size(), 1u);
    // Refers into the session's own list, so it must not be used after resetChat below, which
    // empties that list.
    const auto& restored = other.session.proposals[0];
    EXPECT_EQ (restored.status, Proposal::Status::applied);
    EXPECT_EQ (restored.amountPercent, 75);
    EXPECT_EQ (restored.changeId, "c7");
    EXPECT_TRUE (restored.appliedFromPreview);
    EXPECT_EQ (restored.credits, std::optional<int> (4));
    EXPECT_EQ (restored.targetNames, p.targetNames);
    EXPECT_TRUE (restored.plan.moves[0].enabled);
    EXPECT_FALSE (restored.plan.moves[1].enabled);
    EXPECT_FALSE (restored.auditioning);
    // Saving again must give the same text, which also covers what is not checked one by one, such
    // as times, entries and the conversation.
    EXPECT_EQ (juce::JSON::toString (other.session.chatToVar(), true), juce::JSON::toString (saved, true));

    // A new chat: empty, another id, and its first entry continues the numbering.
    const auto previousId = other.session.chatId;
    other.session.resetChat();
    EXPECT_NE (other.session.chatId, previousId);
    EXPECT_TRUE (other.session.entries.empty() && other.session.proposals.empty());
    EXPECT_EQ (other.session.createdMs, 0);
    other.session.addEntry (Kind::user, "Next");
    // The counter survives the reset: e1, p2 and e3 were drawn before it, so the next number is 4
    // and ids do not repeat across chats of one session.
    EXPECT_EQ (other.session.entries[0].id, "e4");
}

TEST (SavedChats, TheLastIdsTheCounterDrawsReadBack)
{
    PlannerHarness h;
    const auto id = newIdentity();
    ASSERT_TRUE (h.session.openChat (savedChat (id, [] (juce::DynamicObject& c) {
                                         c.setProperty ("projectId", "");
                                         c.setProperty ("interrupted", true); // the notice is drawn on opening
                                         // Leaves room for one more id. The notice drawn on
                                         // opening takes 2147483646, and the number after that,
                                         // 2147483647, is the one an earlier case rejects as
                                         // damaged.
                                         c.setProperty ("nextId", 2147483645);
                                     }))
                     .wasOk());
    const auto written = juce::JSON::toString (h.session.chatToVar(), true);
    EXPECT_TRUE (written.contains ("\"e2147483646\"")) << "the counter stops one short of the largest int";

    PlannerHarness again;
    again.session.projectId = h.session.projectId;
    ASSERT_TRUE (again.session.openChat (h.session.chatToVar()).wasOk());
    // Equal texts show two things: the entry with the highest id was not dropped as damaged, and
    // the second opening added no further notice.
    EXPECT_EQ (juce::JSON::toString (again.session.chatToVar(), true), written);
}
