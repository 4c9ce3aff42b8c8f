/*
 * Tests the folder through which running Vortas announce themselves, and the process tokens that
 * tell a live announcer from a dead one. An announcement carries a pid and the start token of that
 * process; listing keeps an entry only while both still match. The tests publish real entries,
 * plant bad files or a bad folder beside or around them, and check what is listed, what is deleted
 * and what is logged. Liveness runs against real child processes, and listings that might block
 * run on a separate thread.
 */
#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Paths.h>
#include <mxo_core/support/ProcessInfo.h>
#include <mxo_core/discovery/VortaDirectory.h>

#include "CapturedLog.h"
#include "TempAppSupport.h"

#include <csignal>
#include <fcntl.h>
#include <future>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mxo
{
namespace
{
    // A real child process, so that liveness and start tokens are tested against the kernel.
    struct Child
    {
        // The program is found through PATH. Its 30 seconds bound how long a child can linger if
        // the test dies before ending it.
        Child()
        {
            char* const argv[] = { const_cast<char*> ("sleep"), const_cast<char*> ("30"), nullptr };
            EXPECT_EQ (posix_spawnp (&pid, "sleep", nullptr, nullptr, argv, environ), 0);
        }

        ~Child() { end(); }

        void end()
        {
            // Makes a second call harmless, as when a test ends the child and the destructor
            // follows. It also keeps -1 away from kill, which would take it as every process the
            // user may signal.
            if (pid <= 0)
                return;
            ::kill (pid, SIGKILL);
            // Reaping matters as much as killing: until waitpid collects it, the ended child stays
            // in the process table as a zombie under its pid.
            int status = 0;
            ::waitpid (pid, &status, 0);
            pid = -1;
        }

        pid_t pid = -1;
    };

    // Builds an entry that counts as live, because the token is read from the very process the pid
    // names. The startedAt argument decides the entry's place in the listing, where higher values
    // come first.
    VortaAnnouncement announcement (std::int64_t startedAt, std::int32_t pid = process::currentId())
    {
        VortaAnnouncement a;
        a.vortaId = newIdentity();
        a.pid = pid;
        a.processStartToken = process::startToken (pid);
        a.socketPort = 40000;
        a.hostName = "Host";
        a.trackName = "Master";
        a.startedAtMs = startedAt;
        a.secret = vortaDirectory::newSecret();
        return a;
    }

    int modeOf (const juce::File& f)
    {
        // Zeroed first, so a failed stat yields mode 0, which equals none of the modes the tests
        // expect.
        struct stat s {};
        ::stat (f.getFullPathName().toRawUTF8(), &s);
        return (int) (s.st_mode & 0777);
    }

    // Whether the path names anything, a link included (juce::File follows links).
    bool entryExists (const juce::File& f)
    {
        struct stat s {};
        return ::lstat (f.getFullPathName().toRawUTF8(), &s) == 0;
    }

    // The file as a well-formed announcement of this process, readable only by the user.
    bool writeAnnouncementText (const juce::File& file, const juce::String& extraMembers = {})
    {
        // The extra members are pasted in just before the closing brace, so a non-empty argument
        // must start with its own comma. The chmod is needed because the umask might otherwise
        // leave the file writable by the group, which listing refuses for a reason of its own.
        const auto own = process::currentId();
        const auto text = "{\"vortaId\":\"" + newIdentity() + "\",\"pid\":" + juce::String (own) + ",\"processStartToken\":"
                          + juce::String (process::startToken (own)) + ",\"protocol\":3" + extraMembers + "}";
        return file.replaceWithText (text) && ::chmod (file.getFullPathName().toRawUTF8(), 0600) == 0;
    }

    // Lists on another thread, so that a listing that blocks fails the test instead of hanging
    // it: when the listing has not returned in time, `unblock` runs to free it.
    std::optional<std::vector<VortaAnnouncement>> listLiveWithin (const std::function<void()>& unblock)
    {
        // A future from std::async with launch::async waits in its destructor until the task has
        // ended. Simply returning after a timeout would therefore still hang on a blocked listing.
        auto listing = std::async (std::launch::async, [] { return vortaDirectory::listLive(); });
        if (listing.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
        {
            unblock();
            // After unblocking, the listing gets 5 more seconds, so the longest wait is 25
            // seconds. If it returns now, the block was real and is recorded as a failure even
            // though the thread could be joined.
            if (listing.wait_for (std::chrono::seconds (5)) == std::future_status::ready)
            {
                ADD_FAILURE() << "the listing blocked until it was freed";
            }
            else
            {
                // Still running: left behind, since waiting for it would hang the test.
                [[maybe_unused]] auto* abandoned = new auto (std::move (listing));
            }
            // The caller must check for the missing value, because the abandoned case above
            // records no failure itself.
            return std::nullopt;
        }
        try
        {
            // An exception thrown on the listing thread is rethrown here, where it can be reported
            // as a test failure.
            return listing.get();
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "the listing threw " << e.what();
            return std::nullopt;
        }
    }

    constexpr uid_t anotherUser = 65534; // nobody
} // namespace

TEST (ProcessInfo, TokensOfALiveChildMatchAndItsEndIsSeen)
{
    // Pids that are zero or negative name no single process and must be turned down.
    EXPECT_FALSE (process::isSameProcess (-5, 0));
    EXPECT_FALSE (process::isSameProcess (0, 0));
    // A token of 0 names no process start, so it matches none, not even a live one.
    EXPECT_FALSE (process::isSameProcess (process::currentId(), 0));
    EXPECT_FALSE (process::isSameProcess (1, 0));
    const auto own = process::startToken (process::currentId());
    EXPECT_GT (own, 0);
    EXPECT_TRUE (process::isSameProcess (process::currentId(), own));

    Child child;
    ASSERT_GT (child.pid, 0);
    const auto token = process::startToken (child.pid);
    EXPECT_GT (token, 1'000'000'000'000'000LL); // microseconds since 1970, after 2001
    EXPECT_TRUE (process::tokensMatch (token, process::startToken (child.pid)));
    EXPECT_TRUE (process::isSameProcess (child.pid, token));
    EXPECT_TRUE (process::isSameProcess (child.pid, token + 900'000)); // within the second of btime
    // The match has a tolerance: 0.9 seconds off still counts as the same process, 5 seconds off
    // does not. That gap is what tells a reused pid from the process that held it earlier.
    EXPECT_FALSE (process::isSameProcess (child.pid, token - 5'000'000));

    // Copied before end(), which resets the child's pid to -1.
    const auto pid = (std::int32_t) child.pid;
    child.end();
    EXPECT_FALSE (process::isSameProcess (pid, token));
    // A process that is gone has token 0, which by the checks above matches nothing.
    EXPECT_EQ (process::startToken (pid), 0);
}

class VortaDirectoryTest : public test::AppSupportTest
{
};

TEST_F (VortaDirectoryTest, PublishesPrivatelyAndAtomicallyAndListsNewestFirst)
{
    const auto older = announcement (1000);
    const auto newer = announcement (2000);
    ASSERT_EQ (vortaDirectory::publish (older), juce::String());
    ASSERT_EQ (vortaDirectory::publish (newer), juce::String());

    // Same id and start time with a new track name: publishing again must replace the entry. Three
    // publishes of two ids thus leave two files, and the renamed entry, started at 2000, still
    // precedes the one from 1000.
    auto renamed = newer;
    renamed.trackName = "Mix bus";
    ASSERT_EQ (vortaDirectory::publish (renamed), juce::String());

    const auto folder = paths::vortasDir();
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 2) << "no temporary file is left";
    EXPECT_EQ (modeOf (folder), 0700);
    EXPECT_EQ (modeOf (folder.getParentDirectory()), 0700);
    EXPECT_EQ (modeOf (vortaDirectory::fileFor (newer.vortaId)), 0600);
    EXPECT_FALSE (vortaDirectory::fileFor (newer.vortaId).loadFileAsString().containsChar ('\n'));

    const auto live = vortaDirectory::listLive();
    ASSERT_EQ (live.size(), 2u);
    EXPECT_EQ (live[0], renamed);
    EXPECT_EQ (live[1], older);
}

TEST_F (VortaDirectoryTest, RefusesIdsThatAreNoStrictIdentity)
{
    auto bad = announcement (1);
    // Used as a file name, this id would climb out of the announcement folder. Publishing must
    // return an error text, and fileFor an empty File.
    bad.vortaId = "../escape";
    EXPECT_FALSE (vortaDirectory::publish (bad).isEmpty());
    EXPECT_EQ (vortaDirectory::fileFor ("../escape"), juce::File());
    EXPECT_FALSE (paths::appSupport().getChildFile ("Runtime/escape.json").exists());
}

TEST_F (VortaDirectoryTest, ListingSkipsInvalidFilesAndDeletesThoseOfDeadProcesses)
{
    ASSERT_EQ (vortaDirectory::publish (announcement (5)), juce::String());
    const auto folder = paths::vortasDir();
    const auto own = process::currentId();
    const auto liveId = newIdentity();

    // The stays flag tells whether the file must survive the listing, not whether it is listed:
    // most of the surviving files here are merely skipped.
    struct FileCase { const char* name; juce::String text; bool stays; };
    const auto json = [] (const juce::String& id, int pid, juce::int64 token, const juce::String& protocolMember) {
        return "{\"vortaId\":\"" + id + "\",\"pid\":" + juce::String (pid) + ",\"processStartToken\":" + juce::String (token)
               + protocolMember + "}";
    };

    Child gone;
    // The token has to be read while the child lives, since afterwards it would be 0 and the case
    // would no longer stand for a process that once ran.
    const auto goneToken = process::startToken (gone.pid);
    const auto gonePid = (int) gone.pid;
    gone.end();

    // Only well-formed entries whose process does not match are deleted. The entry without a
    // protocol has this process's pid with token 0, which matches nothing, yet it stays: being
    // malformed comes before being dead. The wrong token lies 10 seconds before this process's
    // start, as if the pid had been reused. Pid 1 exists, but its token 0 still matches no
    // process, so that file goes.
    const FileCase files[] = {
        { "noprotocol.json", json (newIdentity(), own, 0, ""), true },
        { "pidzero.json", json (newIdentity(), 0, 0, ",\"protocol\":3"), true },
        { "notjson.json", "{oops", true },
        { "array.json", "[1,2]", true },
        { "badid.json", json ("not-a-uuid", own, 0, ",\"protocol\":3"), true },
        { "wrongtoken.json", json (newIdentity(), own, process::startToken (own) - 10'000'000, ",\"protocol\":3"), false },
        { "dead.json", json (newIdentity(), gonePid, goneToken, ",\"protocol\":3"), false },
        { "tokenzero.json", json (newIdentity(), 1, 0, ",\"protocol\":3"), false },
        { "othername.json", json (liveId, own, process::startToken (own), ",\"protocol\":3,\"startedAtMs\":9"), true },
        { "ignored.txt", json (newIdentity(), own, 0, ",\"protocol\":3"), true },
    };
    for (const auto& f : files)
    {
        ASSERT_TRUE (folder.getChildFile (f.name).replaceWithText (f.text));
        // Sets the mode explicitly, so that each file is judged by its content and not skipped for
        // being writable by others.
        ASSERT_EQ (::chmod (folder.getChildFile (f.name).getFullPathName().toRawUTF8(), 0600), 0);
    }

    const auto live = vortaDirectory::listLive();
    // The two are othername.json, started at 9, and the entry published above, started at 5.
    ASSERT_EQ (live.size(), 2u);
    EXPECT_EQ (live[0].vortaId, liveId); // listed under its inner id, newest first
    EXPECT_EQ (live[1].startedAtMs, 5);

    for (const auto& f : files)
        EXPECT_EQ (folder.getChildFile (f.name).exists(), f.stays) << f.name;
}

TEST_F (VortaDirectoryTest, ReadsOnlySmallRegularFilesOfThisUserAndWarnsOncePerFile)
{
    // Each case makes one bad file, and its why text must appear word for word in the warning.
    // Except for the FIFO and the device link, the content is a valid live announcement, so only
    // the named property can be the reason for skipping it. The padding of 65536 characters alone
    // exceeds the limit of 16384 bytes.
    const struct
    {
        const char* what;
        std::function<bool (const juce::File&)> make;
        const char* why;
        bool needsRoot;
    } cases[] = {
        { "a FIFO", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; },
          "not a regular file", false },
        { "a link to an announcement elsewhere",
          [] (const juce::File& f) {
              // The target passes every check by itself, which leaves the link as the only ground
              // for refusal.
              const auto elsewhere = paths::appSupport().getChildFile ("elsewhere.json");
              return writeAnnouncementText (elsewhere)
                     && ::symlink (elsewhere.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()) == 0;
          },
          "a symbolic link", false },
        { "an oversized announcement",
          [] (const juce::File& f) { return writeAnnouncementText (f, ",\"padding\":\"" + juce::String::repeatedString ("x", 64 * 1024) + "\""); },
          "larger than 16384 bytes", false },
        { "writable by others",
          [] (const juce::File& f) { return writeAnnouncementText (f) && ::chmod (f.getFullPathName().toRawUTF8(), 0666) == 0; },
          "writable by group or others", false },
        { "owned by another user",
          [] (const juce::File& f) { return writeAnnouncementText (f) && ::chown (f.getFullPathName().toRawUTF8(), anotherUser, anotherUser) == 0; },
          "owned by another user", true },
        // Last: a listing that follows it may never come back.
        { "a link to /dev/zero", [] (const juce::File& f) { return ::symlink ("/dev/zero", f.getFullPathName().toRawUTF8()) == 0; },
          "a symbolic link", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root can give a file away

        // A fresh folder and log for each case keep one case's files and warnings out of the next
        // one's counts.
        test::ScopedAppSupportDir scoped;
        test::CapturedLog log;
        const auto good = announcement (7);
        ASSERT_EQ (vortaDirectory::publish (good), juce::String());
        const auto hostile = paths::vortasDir().getChildFile ("hostile.json");
        ASSERT_TRUE (c.make (hostile));

        // A listing blocked on a FIFO's open is freed by a writer that comes and goes.
        const auto unblock = [&] { ::close (::open (hostile.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); };
        // Two listings, but the log must hold one warning afterwards: a bad file that stays in
        // place must not warn at each listing.
        for (int pass = 0; pass < 2; ++pass)
        {
            const auto live = listLiveWithin (unblock);
            EXPECT_TRUE (live.has_value()) << "the listing did not return";
            if (! live.has_value())
                break;
            // The bad neighbour must not cost the good entry its place, on either pass.
            EXPECT_TRUE (*live == std::vector<VortaAnnouncement> { good });
        }

        EXPECT_EQ (log.count ("WARN ", "Skipped the Vorta announcement " + hostile.getFullPathName() + ": " + c.why), 1);
        EXPECT_TRUE (entryExists (hostile)) << "what is not ours to read is not ours to delete";
    }
}

TEST_F (VortaDirectoryTest, IgnoresAFolderThatIsNotPrivateToThisUser)
{
    // Here the folder itself is made unacceptable while the announcement inside stays valid, so an
    // empty listing can only come from the check on the folder.
    const struct
    {
        const char* what;
        std::function<bool (const juce::File&)> make; // given the announcement folder
        const char* why;
        bool needsRoot;
    } cases[] = {
        { "writable by others", [] (const juce::File& f) { return ::chmod (f.getFullPathName().toRawUTF8(), 0777) == 0; },
          "writable by group or others", false },
        { "a link to a private folder elsewhere",
          [] (const juce::File& f) {
              // The real folder moves away with its contents and a link takes its place. Following
              // the link would find a private folder and a live announcement.
              const auto elsewhere = paths::appSupport().getChildFile ("elsewhere");
              return f.moveFileTo (elsewhere) && ::symlink (elsewhere.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()) == 0;
          },
          "a symbolic link", false },
        { "owned by another user",
          [] (const juce::File& f) { return ::chown (f.getFullPathName().toRawUTF8(), anotherUser, anotherUser) == 0; },
          "owned by another user", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root can give a folder away

        test::ScopedAppSupportDir scoped;
        test::CapturedLog log;
        // Published while the folder is still good, and only then is the folder spoiled.
        const auto planted = announcement (7);
        ASSERT_EQ (vortaDirectory::publish (planted), juce::String());
        ASSERT_TRUE (c.make (paths::vortasDir()));

        EXPECT_TRUE (vortaDirectory::listLive().empty());
        // The repeated listing shows that the folder's warning, too, is given once.
        EXPECT_TRUE (vortaDirectory::listLive().empty());
        EXPECT_EQ (log.count ("WARN ", "Ignored the Vorta announcements in " + paths::vortasDir().getFullPathName() + ": " + c.why), 1);
        // An ignored folder is left as it was, with nothing in it deleted.
        EXPECT_TRUE (vortaDirectory::fileFor (planted.vortaId).existsAsFile());
    }
}

TEST_F (VortaDirectoryTest, AMissingFolderListsNothing)
{
    // Nothing has been published in this test, so listing must cope without the folder and return
    // an empty result.
    EXPECT_TRUE (vortaDirectory::listLive().empty());
    EXPECT_EQ (vortaDirectory::newSecret().length(), 32);
    EXPECT_NE (vortaDirectory::newSecret(), vortaDirectory::newSecret());
}

} // namespace mxo
