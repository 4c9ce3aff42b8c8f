/*
 * Tests the server side of a Vorta: what it announces, how it picks up shared memory channels that
 * Fenlos leave in its folder, and what it cleans up. A Fenlo is played by creating a channel file
 * under the server's id; tick() then finds it, attaches to it and hands an endpoint to
 * onNewEndpoint. Nothing is handed over before tick() is called, so the tests control each step.
 * The cleaning tests cover release, destruction and the sweep of leftover folders at the next
 * start.
 */
#include <mxo_core/support/BootClock.h>
#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Json.h>
#include <mxo_core/support/Paths.h>
#include <mxo_core/support/ProcessInfo.h>
#include <mxo_core/transport/VortaServer.h>

#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace mxo
{
namespace
{
    juce::String newId()
    {
        // The dereference relies on a newly made identity passing the strict check.
        return *strictIdentity (newIdentity());
    }

    juce::MemoryBlock contentOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    // The id of a process that has ended and been reaped.
    std::int32_t endedProcessId()
    {
        pid_t pid = -1;
        char* const argv[] = { const_cast<char*> ("true"), nullptr };
        EXPECT_EQ (posix_spawnp (&pid, "true", nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ::waitpid (pid, &status, 0);
        return (std::int32_t) pid;
    }

    // A started server that records each endpoint it hands over. The callback is set before
    // start(), so no endpoint can arrive unrecorded. The list holds plain pointers that do not own
    // the endpoints; once they are released, the tests read only its size.
    struct Served
    {
        Served()
        {
            server.onNewEndpoint = [this] (Endpoint& e) { handedOver.push_back (&e); };
            EXPECT_EQ (server.start(), juce::String());
        }

        std::unique_ptr<SharedMemoryChannel> fenloChannel (const juce::String& forVorta)
        {
            // Each call makes a channel with an id of its own, so several can wait in one Vorta's
            // folder. The caller owns the Fenlo's end.
            return SharedMemoryChannel::create (forVorta, newId(), bootClock::nowMs());
        }

        VortaServer server { newId(), "Host" };
        std::vector<Endpoint*> handedOver;
    };
} // namespace

using VortaServerTransports = test::AppSupportTest;

TEST_F (VortaServerTransports, TheAnnouncementOffersAllThreeTransports)
{
    Served s;
    const auto& a = s.server.getAnnouncement();
    EXPECT_GT (a.socketPort, 0);
    EXPECT_TRUE (a.sharedMemory);
    EXPECT_TRUE (paths::sharedMemoryDir().getChildFile (s.server.vortaId).isDirectory());
    EXPECT_EQ (a.processStartToken, process::startToken (process::currentId()));
    EXPECT_TRUE (a.inProcessApi.containsOnly ("0123456789abcdef"));

    // Reads the announcement back through the directory, to show that the published file agrees
    // with what the server holds in memory.
    const auto listed = vortaDirectory::listLive();
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_EQ (listed[0].inProcessApi, a.inProcessApi);
    EXPECT_TRUE (listed[0].sharedMemory);
    EXPECT_EQ (listed[0].socketPort, a.socketPort);
}

TEST_F (VortaServerTransports, EveryNewChannelIsAttachedOnceAndAForeignOneNever)
{
    Served s;
    auto first = s.fenloChannel (s.server.vortaId);
    auto second = s.fenloChannel (s.server.vortaId);

    // A channel meant for another Vorta, lying in this Vorta's folder.
    auto foreign = s.fenloChannel (newId());
    // The copy gets a fresh, valid name in the right folder, but its content still names the other
    // Vorta, so the name alone must not be enough to attach.
    const auto misplaced = first->getFile().getSiblingFile (newId() + ".ring");
    ASSERT_TRUE (foreign->getFile().copyFileTo (misplaced));
    // Kept to show, after two ticks, that the server wrote not a single byte into the foreign
    // file.
    const auto before = contentOf (misplaced);

    s.server.tick();
    ASSERT_EQ (s.handedOver.size(), 2u);
    for (auto* e : s.handedOver)
        EXPECT_EQ (e->getKind(), TransportKind::sharedMemory);
    EXPECT_TRUE (first->isAttached());
    EXPECT_TRUE (second->isAttached());

    s.server.tick();
    EXPECT_EQ (s.handedOver.size(), 2u);
    EXPECT_EQ (contentOf (misplaced), before);
}

TEST_F (VortaServerTransports, ReleaseDeletesAChannelFileOnlyWhenItsFenloIsGone)
{
    Served s;
    auto live = s.fenloChannel (s.server.vortaId);
    auto orphan = s.fenloChannel (s.server.vortaId);
    {
        // The orphan's Fenlo process has ended.
        juce::MemoryMappedFile map (orphan->getFile(), juce::MemoryMappedFile::readWrite);
        // Overwriting the stored pid turns the channel into an orphan, although this test process
        // made it. The block closes the mapping before the server ticks.
        const auto pid = endedProcessId();
        std::memcpy (static_cast<char*> (map.getData()) + SharedMemoryChannel::Offset::fenloPid, &pid, sizeof (pid));
    }
    s.server.tick();
    ASSERT_EQ (s.handedOver.size(), 2u);

    for (auto* e : s.handedOver)
        s.server.release (*e);
    EXPECT_TRUE (live->getFile().existsAsFile()) << "the live Fenlo deletes its own file";
    EXPECT_FALSE (orphan->getFile().exists());

    // A channel stays claimed by the Vorta that took it: it is not handed over again.
    s.server.tick();
    EXPECT_EQ (s.handedOver.size(), 2u);
    live.reset();
    EXPECT_FALSE (SharedMemoryChannel::fileFor (s.server.vortaId, newId()).exists());
}

TEST_F (VortaServerTransports, TearDownClosesEveryEndpointAndTakesTheAnnouncement)
{
    auto served = std::make_unique<Served>();
    auto channel = served->fenloChannel (served->server.vortaId);
    // The endpoint takes over the channel and is polled by the test, so it notices the server's
    // end only at the poll() below.
    SharedMemoryEndpoint fenlo (std::move (channel), SharedMemoryEndpoint::Polling::byCaller);
    served->server.tick();
    ASSERT_EQ (served->handedOver.size(), 1u);

    const auto announcement = vortaDirectory::fileFor (served->server.vortaId);
    EXPECT_TRUE (announcement.existsAsFile());
    served.reset();
    EXPECT_FALSE (announcement.exists());

    int lost = 0;
    fenlo.onDisconnected = [&lost] { ++lost; };
    fenlo.poll (bootClock::nowMs());
    // The queue is drained before counting, so that a notice posted as a message is included.
    ASSERT_TRUE (test::drainMessageQueue());
    EXPECT_EQ (lost, 1);
}

TEST_F (VortaServerTransports, TheSharedMemoryFolderGoesWhenItsVortaStopsOrHasDied)
{
    const auto folderOf = [] (const juce::String& id) { return paths::sharedMemoryDir().getChildFile (id); };

    // Stopping takes the empty folder, but not one that still holds a Fenlo's channel.
    auto stopped = std::make_unique<Served>();
    const auto stoppedFolder = folderOf (stopped->server.vortaId);
    ASSERT_TRUE (stoppedFolder.isDirectory());
    stopped.reset();
    EXPECT_FALSE (stoppedFolder.exists());

    auto busy = std::make_unique<Served>();
    // Holding this channel keeps its file in the folder, so the folder is not empty when the
    // server stops.
    auto waiting = busy->fenloChannel (busy->server.vortaId);
    busy.reset();
    EXPECT_TRUE (waiting->getFile().existsAsFile());

    // Left by Vortas that crashed: the next Vorta to start removes the empty ones without an
    // announcement, and nothing else.
    const auto dead = newId();
    const auto announced = newId();
    VortaAnnouncement a;
    a.vortaId = announced;
    a.pid = process::currentId();
    ASSERT_EQ (vortaDirectory::publish (a), juce::String());
    // All three are empty, yet each must survive: the first has an announcement, the second is no
    // identity at all, and the third is in upper case, which is not the strict form.
    const juce::File kept[] = { folderOf (announced), folderOf ("not-an-identity"), folderOf (newId().toUpperCase()) };
    for (const auto& folder : kept)
        ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (folderOf (dead).createDirectory().wasOk());

    // Starting this server is what runs the sweep.
    Served next;
    EXPECT_FALSE (folderOf (dead).exists());
    for (const auto& folder : kept)
        EXPECT_TRUE (folder.isDirectory()) << folder.getFileName();
    EXPECT_TRUE (waiting->getFile().existsAsFile());
    EXPECT_TRUE (folderOf (next.server.vortaId).isDirectory());

    // A Fenlo that still believes in a swept Vorta makes its folder anew.
    auto late = next.fenloChannel (dead);
    ASSERT_NE (late, nullptr);
    EXPECT_TRUE (late->getFile().existsAsFile());
}

} // namespace mxo
