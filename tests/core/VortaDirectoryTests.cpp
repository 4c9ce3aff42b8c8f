#include <mxo_core/Identity.h>
#include <mxo_core/Paths.h>
#include <mxo_core/ProcessInfo.h>
#include <mxo_core/VortaDirectory.h>

#include "TempAppSupport.h"

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace mxo
{
namespace
{
    // A real child process, so that liveness and start tokens are tested against the kernel.
    struct Child
    {
        Child()
        {
            char* const argv[] = { const_cast<char*> ("sleep"), const_cast<char*> ("30"), nullptr };
            EXPECT_EQ (posix_spawnp (&pid, "sleep", nullptr, nullptr, argv, environ), 0);
        }

        ~Child() { end(); }

        void end()
        {
            if (pid <= 0)
                return;
            ::kill (pid, SIGKILL);
            int status = 0;
            ::waitpid (pid, &status, 0);
            pid = -1;
        }

        pid_t pid = -1;
    };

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
        struct stat s {};
        ::stat (f.getFullPathName().toRawUTF8(), &s);
        return (int) (s.st_mode & 0777);
    }
} // namespace

TEST (ProcessInfo, TokensOfALiveChildMatchAndItsEndIsSeen)
{
    EXPECT_FALSE (process::isSameProcess (-5, 0));
    EXPECT_FALSE (process::isSameProcess (0, 0));
    EXPECT_TRUE (process::isSameProcess (process::currentId(), 0));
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
    EXPECT_FALSE (process::isSameProcess (child.pid, token - 5'000'000));

    const auto pid = (std::int32_t) child.pid;
    child.end();
    EXPECT_FALSE (process::isSameProcess (pid, token));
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

    struct FileCase { const char* name; juce::String text; bool stays; };
    const auto json = [] (const juce::String& id, int pid, juce::int64 token, const juce::String& protocolMember) {
        return "{\"vortaId\":\"" + id + "\",\"pid\":" + juce::String (pid) + ",\"processStartToken\":" + juce::String (token)
               + protocolMember + "}";
    };

    Child gone;
    const auto goneToken = process::startToken (gone.pid);
    const auto gonePid = (int) gone.pid;
    gone.end();

    const FileCase files[] = {
        { "noprotocol.json", json (newIdentity(), own, 0, ""), true },
        { "pidzero.json", json (newIdentity(), 0, 0, ",\"protocol\":3"), true },
        { "notjson.json", "{oops", true },
        { "array.json", "[1,2]", true },
        { "badid.json", json ("not-a-uuid", own, 0, ",\"protocol\":3"), true },
        { "wrongtoken.json", json (newIdentity(), own, process::startToken (own) - 10'000'000, ",\"protocol\":3"), false },
        { "dead.json", json (newIdentity(), gonePid, goneToken, ",\"protocol\":3"), false },
        { "othername.json", json (liveId, own, 0, ",\"protocol\":3,\"startedAtMs\":9"), true },
        { "ignored.txt", json (newIdentity(), own, 0, ",\"protocol\":3"), true },
    };
    for (const auto& f : files)
        ASSERT_TRUE (folder.getChildFile (f.name).replaceWithText (f.text));

    const auto live = vortaDirectory::listLive();
    ASSERT_EQ (live.size(), 2u);
    EXPECT_EQ (live[0].vortaId, liveId); // listed under its inner id, newest first
    EXPECT_EQ (live[1].startedAtMs, 5);

    for (const auto& f : files)
        EXPECT_EQ (folder.getChildFile (f.name).exists(), f.stays) << f.name;
}

TEST_F (VortaDirectoryTest, AMissingFolderListsNothing)
{
    EXPECT_TRUE (vortaDirectory::listLive().empty());
    EXPECT_EQ (vortaDirectory::newSecret().length(), 32);
    EXPECT_NE (vortaDirectory::newSecret(), vortaDirectory::newSecret());
}

} // namespace mxo
