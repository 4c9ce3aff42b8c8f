// The Vorta writing its open chat: the two files, what it refuses and how it says so, when it
// saves, the chat it reopens with a restored project, and the page's list, open and new chat.
#include "VortaProcessor.h"

#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Json.h>

#include "CapturedLog.h"
#include "MessageBuilders.h"
#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

namespace
{
using Kind = mxo::ConversationEntry::Kind;

// The paths are built from the id passed in, so a test that changes the session's chatId has to
// ask for them again afterwards. The folder is the fixture's temporary one, shared by the
// processors a test creates one after another.
class ChatSavingTest : public mxo::test::AppSupportTest
{
public:
    juce::File chats() const { return appSupport.folder().getChildFile ("Chats"); }
    juce::File chatFile (const juce::String& id) const { return chats().getChildFile (id + ".chat.json"); }
    juce::File summaryFile (const juce::String& id) const { return chats().getChildFile (id + ".summary.json"); }

    /** A folder with something in it where a file goes, which no write can replace. */
    static void blockWith (const juce::File& file)
    {
        // The child file matters: an empty folder could be removed by a plain delete and then
        // replaced, while one with something in it makes that delete fail. The path also never
        // counts as existsAsFile.
        EXPECT_TRUE (file.createDirectory() && file.getChildFile ("keep").replaceWithText ("x"));
    }

protected:
    /** Something the session shows, and the session's callback, as a request would make them. */
    static void say (mxo::PlannerSession& session, Kind kind, const juce::String& text)
    {
        // Adding an entry does not raise the callback by itself: the burst test gets ten revisions
        // from ten calls. Tests that use addEntry alone therefore have to call saveChat
        // themselves.
        session.addEntry (kind, text);
        session.onChange();
    }
};

TEST_F (ChatSavingTest, BothFilesAreOneLineOfJsonWithTheirKeysInOrder)
{
    VortaProcessor p;
    auto& session = *p.getSession();
    session.addEntry (Kind::user, "Brighten the vocals");
    session.addEntry (Kind::assistant, "Brighter now.");
    // A status line is an entry but no message: of the three entries here messageCount reports
    // two.
    session.addEntry (Kind::status, "Reading the vocal");
    p.saveChat();

    const auto chatText = chatFile (session.chatId).loadFileAsString();
    const auto summaryText = summaryFile (session.chatId).loadFileAsString();
    EXPECT_FALSE (chatText.containsAnyOf ("\r\n")) << "one line, nothing after it";
    EXPECT_FALSE (summaryText.containsAnyOf ("\r\n"));
    // Compared after the save with the session's own serialisation, so the file has to hold
    // exactly what chatToVar yields, in the one-line format.
    EXPECT_EQ (chatText, juce::JSON::toString (session.chatToVar(), true));

    const auto summary = mxo::test::parsed (summaryText);
    EXPECT_EQ (mxo::test::keysOf (summary),
               juce::StringArray ({ "version", "id", "projectId", "title", "createdMs", "updatedMs", "messageCount" }));
    EXPECT_EQ (summary["version"], juce::var (1));
    EXPECT_EQ (summary["id"], juce::var (session.chatId));
    EXPECT_EQ (summary["projectId"], juce::var (p.getVortaId()));
    EXPECT_EQ (summary["title"], juce::var ("Brighten the vocals"));
    EXPECT_EQ (summary["messageCount"], juce::var (2));
    EXPECT_EQ ((juce::int64) summary["createdMs"], session.createdMs);
}

// Runs one save for each row and checks the warning and both files. The last two rows also fix the
// order of the writes: a blocked chat file leaves no summary behind, while a blocked summary
// leaves the chat file written.
TEST_F (ChatSavingTest, WhatIsNotSavedAndEveryFailureIsSaidOnce)
{
    const struct
    {
        const char* name;
        std::function<void (ChatSavingTest&, mxo::PlannerSession&)> arrange;
        // A function instead of a text, since the message names a path or id that exists only once
        // the case's processor does. An empty std::function tests as false and means that no
        // warning is expected.
        std::function<juce::String (ChatSavingTest&, const mxo::PlannerSession&)> warning; // empty: none
        bool chatWritten, summaryWritten;
    } cases[] = {
        { "an empty chat", [] (ChatSavingTest&, mxo::PlannerSession& s) { s.entries.clear(); }, {}, false, false },
        { "another project's chat", [] (ChatSavingTest&, mxo::PlannerSession& s) { s.readOnly = true; }, {}, false, false },
        { "an id in capitals", [] (ChatSavingTest&, mxo::PlannerSession& s) { s.chatId = s.chatId.toUpperCase(); }, {}, true, true },
        { "an id without a dash",
          [] (ChatSavingTest&, mxo::PlannerSession& s) { s.chatId = s.chatId.replaceFirstOccurrenceOf ("-", "0"); },
          [] (ChatSavingTest&, const mxo::PlannerSession&) { return juce::String ("Chat has no valid id"); }, false, false },
        { "a deleted chats folder", [] (ChatSavingTest& t, mxo::PlannerSession&) { EXPECT_TRUE (t.chats().deleteRecursively()); }, {},
          true, true },
        { "a file where the folder goes",
          [] (ChatSavingTest& t, mxo::PlannerSession&) {
              EXPECT_TRUE (t.chats().deleteRecursively());
              EXPECT_TRUE (t.chats().replaceWithText ("x"));
          },
          [] (ChatSavingTest& t, const mxo::PlannerSession&) { return "Can't create " + t.chats().getFullPathName(); }, false, false },
        { "a chat file that can't be written",
          [] (ChatSavingTest& t, mxo::PlannerSession& s) { t.blockWith (t.chatFile (s.chatId)); },
          [] (ChatSavingTest& t, const mxo::PlannerSession& s) { return "Can't write " + t.chatFile (s.chatId).getFullPathName(); },
          false, false },
        { "a summary file that can't be written",
          [] (ChatSavingTest& t, mxo::PlannerSession& s) { t.blockWith (t.summaryFile (s.chatId)); },
          [] (ChatSavingTest& t, const mxo::PlannerSession& s) { return "Can't write " + t.summaryFile (s.chatId).getFullPathName(); },
          true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears what the case before left, which can be a plain file in the folder's place or a
        // folder blocking a file. A path that does not exist counts as deleted, so the first round
        // passes too.
        EXPECT_TRUE (chats().deleteRecursively());
        VortaProcessor p;
        auto& session = *p.getSession();
        session.addEntry (Kind::user, "Brighten the vocals");
        // Created up front so that the rows that delete or replace the folder have something to
        // act on.
        EXPECT_TRUE (chats().createDirectory());
        c.arrange (*this, session);

        // Capturing starts after the arrangement, so the lines counted below come from the save
        // and not from constructing the processor.
        mxo::test::CapturedLog log;
        p.saveChat();
        const auto warnings = log.lines().joinIntoString ("\n");
        if (c.warning)
        {
            EXPECT_EQ (log.count ("WARN ", "Couldn't save the chat: " + c.warning (*this, session)), 1) << warnings;
        }
        else
        {
            // Fails on a warning of whatever wording, not just on the one about saving.
            EXPECT_FALSE (warnings.contains ("WARN ")) << warnings;
        }
        // Looks under the id the session holds now. For the row in capitals that is the upper-case
        // form, not the id the chat began with.
        EXPECT_EQ (chatFile (session.chatId).existsAsFile(), c.chatWritten);
        EXPECT_EQ (summaryFile (session.chatId).existsAsFile(), c.summaryWritten);
    }

    // Files of an earlier save stay as they were when the chat has become empty.
    VortaProcessor p;
    auto& session = *p.getSession();
    session.addEntry (Kind::user, "Brighten the vocals");
    p.saveChat();
    const auto saved = chatFile (session.chatId).loadFileAsString();
    session.entries.clear();
    p.saveChat();
    EXPECT_EQ (chatFile (session.chatId).loadFileAsString(), saved);
}

TEST_F (ChatSavingTest, ABurstOfChangesIsSavedOnceASecondAfterItsFirst)
{
    VortaProcessor p;
    auto& session = *p.getSession();
    // The message loop does not run between the ten changes, so no timer can fire among them: they
    // form one burst, yet each still counts as its own revision.
    const auto revision = p.getStateRevision();
    for (int i = 0; i < 10; ++i)
        say (session, Kind::user, "Change " + juce::String (i));
    EXPECT_EQ (p.getStateRevision(), revision + 10);

    const auto file = chatFile (session.chatId);
    // 600 ms stays well below the one-second delay. The 10 s given to the wait that follows is
    // just an upper bound for slow machines and does not measure the delay.
    mxo::test::runMessageLoopFor (600);
    EXPECT_FALSE (file.exists()) << "not before a second has passed";
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return file.existsAsFile(); }, 10000));
    EXPECT_TRUE (file.loadFileAsString().contains ("Change 9")) << "the state at the save";

    // One save per burst: nothing comes back without a change, and a later change saves again.
    EXPECT_TRUE (chats().deleteRecursively());
    // Longer than one delay, so a timer that kept repeating would have brought the deleted file
    // back by now.
    mxo::test::runMessageLoopFor (1500);
    EXPECT_FALSE (file.exists());
    say (session, Kind::assistant, "Later");
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return file.existsAsFile(); }, 10000));
    EXPECT_TRUE (file.loadFileAsString().contains ("Later"));
}

TEST_F (ChatSavingTest, AClosedProjectsChatIsWrittenAndReopensWithTheProject)
{
    juce::MemoryBlock state;
    juce::String chatId;
    {
        VortaProcessor earlier;
        auto& session = *earlier.getSession();
        say (session, Kind::user, "Brighten the vocals");
        say (session, Kind::assistant, "Brighter now.");
        chatId = session.chatId;
        earlier.getStateInformation (state);
    } // its save was still a second away: the destructor writes the chat, and nothing runs after it
    // Outlasts the save that was still pending, so a timer surviving its processor would fire
    // here, before the checks, instead of going unnoticed.
    mxo::test::runMessageLoopFor (1300);
    ASSERT_TRUE (chatFile (chatId).existsAsFile());

    mxo::test::CapturedLog log;
    VortaProcessor reopened;
    reopened.setStateInformation (state.getData(), (int) state.getSize());
    auto& session = *reopened.getSession();
    EXPECT_EQ (session.chatId, chatId);
    // Asserted rather than expected, because the next line indexes the second entry.
    ASSERT_EQ (session.entries.size(), 2u);
    EXPECT_EQ (session.entries[1].text, "Brighter now.");
    EXPECT_FALSE (session.readOnly);
    EXPECT_EQ (log.count ("INFO ", "Reopened this project's latest chat"), 1);
}

// One long scenario in which later steps rely on earlier ones: the foreign chat made first is
// listed, copied into an unreadable version and finally opened, and the revision taken halfway is
// compared again at the end.
TEST_F (ChatSavingTest, ThePageListsOpensAndStartsChats)
{
    // Another project's chat with only the assistant speaking.
    juce::String foreignId;
    {
        // A second processor has a project id of its own, which makes its chat foreign to p.
        // Closing the scope writes the file, so it is there when p lists the folder.
        VortaProcessor other;
        say (*other.getSession(), Kind::assistant, "Hello from elsewhere");
        foreignId = other.getSession()->chatId;
    }

    VortaProcessor p;
    auto& session = *p.getSession();
    say (session, Kind::user, "Brighten the vocals");
    const auto ownId = session.chatId;

    const auto rows = p.listChats(); // saves the open chat first
    ASSERT_EQ (rows.size(), 2);
    // Rows are matched by id, so the test does not depend on the order of two chats saved almost
    // at the same moment.
    const auto& own = rows[0]["id"] == juce::var (ownId) ? rows[0] : rows[1];
    const auto& foreign = rows[0]["id"] == juce::var (ownId) ? rows[1] : rows[0];
    EXPECT_EQ (mxo::test::keysOf (own), juce::StringArray ({ "id", "title", "updatedAt", "messageCount", "thisProject", "open" }));
    EXPECT_EQ (own["title"], juce::var ("Brighten the vocals"));
    EXPECT_EQ (own["thisProject"], juce::var (true));
    EXPECT_EQ (own["open"], juce::var (true));
    // The title comes from what the user said. An assistant's entry gives none, although it does
    // count as a message.
    EXPECT_EQ (foreign["title"], juce::var ("Untitled chat"));
    EXPECT_EQ (foreign["messageCount"], juce::var (1));
    EXPECT_EQ (foreign["thisProject"], juce::var (false));
    EXPECT_EQ (foreign["open"], juce::var (false));

    mxo::test::CapturedLog log;
    const auto revision = p.getStateRevision();
    EXPECT_TRUE (p.openChat (ownId)) << "already open";
    EXPECT_EQ (p.getStateRevision(), revision);
    const auto unknown = mxo::newIdentity();
    EXPECT_FALSE (p.openChat (unknown));
    EXPECT_EQ (log.count ("WARN ", "Chat " + unknown + " could not be read"), 1);
    // The id becomes part of a file name, so one with path parts is refused even though what
    // follows them is the id of an existing chat; "../" would lead to the folder above Chats.
    EXPECT_FALSE (p.openChat ("../" + foreignId));

    // A chat file of another version is found but not opened.
    auto future = mxo::test::parsed (chatFile (foreignId).loadFileAsString());
    future.getDynamicObject()->setProperty ("version", 2);
    const auto futureId = mxo::newIdentity();
    // The copy gets the id its file name carries, which leaves the version as the one thing that
    // can make it unreadable.
    future.getDynamicObject()->setProperty ("id", futureId);
    ASSERT_TRUE (chatFile (futureId).replaceWithText (juce::JSON::toString (future, true)));
    EXPECT_FALSE (p.openChat (futureId));
    EXPECT_EQ (log.count ("WARN ", "Chat " + futureId + " could not be opened: Not a saved chat this version of the Vorta can read"), 1);
    EXPECT_EQ (session.chatId, ownId);

    // Opening another chat saves the open one first; it opens read-only.
    say (session, Kind::assistant, "One more");
    EXPECT_TRUE (p.openChat (foreignId));
    EXPECT_EQ (session.chatId, foreignId);
    EXPECT_TRUE (session.readOnly);
    EXPECT_TRUE (chatFile (ownId).loadFileAsString().contains ("One more"));

    // Nothing is opened or started while a request runs; a new chat is empty and writable.
    session.busy = true;
    EXPECT_FALSE (p.openChat (ownId));
    EXPECT_FALSE (p.newChat());
    session.busy = false;
    EXPECT_TRUE (p.newChat());
    EXPECT_NE (session.chatId, foreignId);
    EXPECT_TRUE (session.entries.empty());
    EXPECT_FALSE (session.readOnly);
    EXPECT_GT (p.getStateRevision(), revision);
}

} // namespace
