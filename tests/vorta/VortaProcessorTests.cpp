#include "VortaArbiter.h"
#include "VortaEditor.h"
#include "VortaProcessor.h"

#include <mxo_core/support/Paths.h>
#include <mxo_core/transport/SocketEndpoint.h>
#include <mxo_core/discovery/VortaDirectory.h>

#include "MessageLoop.h"
#include "StandInHttpServer.h"
#include "TempAppSupport.h"

#include <sys/stat.h>
#include <thread>

namespace
{
juce::AudioBuffer<float> noise (int channels, int samples)
{
    juce::Random random (3);
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, random.nextFloat() - 0.5f);
    return b;
}

juce::File announcementOf (const VortaProcessor& p)
{
    return mxo::vortaDirectory::fileFor (p.getVortaId());
}

void prepare (VortaProcessor& p)
{
    p.prepareToPlay (48000.0, 512);
    mxo::test::drainMessageQueue(); // the prepared stamp is posted
}
} // namespace

/** The editor's web view, replaced: these tests run without a display. */
struct StillView : vortaUi::PageView
{
    juce::Component& getComponent() override { return component; }
    void navigate (const juce::String&) override {}
    bool isPageLoaded() const override { return false; }
    bool isPageVisible() const override { return false; }
    void emit (const juce::String&, const juce::var&) override {}

    juce::Component component;
};

class VortaProcessorTest : public mxo::test::AppSupportTest
{
};

TEST (VortaHostName, TakesOnlyTheHostThatAHostingServiceNames)
{
    const struct { const char* known; const char* app; const char* expected; } cases[] = {
        { "Logic Pro", "AUHostingService (Other)", "Logic Pro" },
        { "", "AUHostingService (Logic Pro)", "Logic Pro" },
        { "", "AUHostingService ( GarageBand  )", "GarageBand" },
        { "", "AUHostingServiceXPC (Logic Pro)", "Unknown" },
        { "", "AUHostingService (Logic Pro", "Unknown" },
        { "", "AUHostingService Logic Pro)", "Unknown" },
        { "", "Logic Pro", "Unknown" },
        { "", "AUHostingService (   )", "Unknown" },
        { "", "", "Unknown" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (VortaProcessor::hostNameFrom (c.known, c.app), c.expected) << c.app;

    EXPECT_EQ (VortaProcessor::hostNameFrom ({}, juce::String::fromUTF8 ("AUHostingService\xc2\xa0(Logic\xe2\x80\xaf" "Pro)")), "Logic Pro");
    EXPECT_EQ (VortaProcessor::computerNameFrom ("studio.local"), "studio");
    EXPECT_EQ (VortaProcessor::computerNameFrom ("Studio.LOCAL"), "Studio");
    EXPECT_EQ (VortaProcessor::computerNameFrom (".local"), "");
    EXPECT_EQ (VortaProcessor::computerNameFrom ("box"), "box");
}

TEST_F (VortaProcessorTest, PassesAudioThroughBitIdenticallyAndAcceptsMatchingLayouts)
{
    VortaProcessor p;
    EXPECT_EQ (p.getName(), "Brevant Vorta");
    prepare (p);
    juce::MidiBuffer midi;
    for (const auto block : { 1, 64, 512, 4096 })
    {
        auto buffer = noise (2, block);
        const auto input = buffer;
        p.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), input.getReadPointer (c), sizeof (float) * (size_t) block), 0) << block;
    }

    using Set = juce::AudioChannelSet;
    const struct { Set in, out; bool ok; } layouts[] = {
        { Set::stereo(), Set::stereo(), true }, { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::mono(), false }, { Set::mono(), Set::stereo(), false }, { Set::disabled(), Set::stereo(), false },
    };
    for (const auto& l : layouts)
    {
        juce::AudioProcessor::BusesLayout bl;
        bl.inputBuses.add (l.in);
        bl.outputBuses.add (l.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (bl), l.ok) << l.in.getDescription() << " -> " << l.out.getDescription();
    }
}

TEST_F (VortaProcessorTest, OneActiveVortaAnnouncesAndServesAndTheOtherStepsAside)
{
    auto first = std::make_unique<VortaProcessor>();
    auto second = std::make_unique<VortaProcessor>();
    EXPECT_FALSE (first->isActive() || second->isActive());
    EXPECT_NE (first->getArbiterId(), 0);

    prepare (*first);
    prepare (*second);
    ASSERT_TRUE (first->isActive());
    EXPECT_FALSE (second->isActive());
    EXPECT_TRUE (announcementOf (*first).existsAsFile());
    EXPECT_FALSE (announcementOf (*second).exists());

    struct stat info {};
    ::stat (announcementOf (*first).getFullPathName().toRawUTF8(), &info);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // It serves: a Fenlo-side socket reaches the announced port and is handed to the registry.
    const auto live = mxo::vortaDirectory::listLive();
    ASSERT_EQ (live.size(), 1u);
    EXPECT_EQ (live[0].vortaId, first->getVortaId());
    EXPECT_EQ (live[0].secret.length(), 32);
    mxo::SocketEndpoint client;
    ASSERT_TRUE (client.connect (live[0].socketPort));
    EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&] { return first->getRegistry().getPendingArrivals().size() == 1; }));

    // Opening the second one's editor moves activity; the first's announcement goes.
    const auto revision = first->getStateRevision();
    auto editor = std::make_unique<VortaEditor> (*second, [] (mxo::web::Bridge&, const juce::String&) { return std::make_unique<StillView>(); });
    EXPECT_TRUE (second->isActive());
    EXPECT_FALSE (first->isActive());
    EXPECT_EQ (first->getStateRevision(), revision + 2); // stepping aside, and the stopped registry's change
    EXPECT_FALSE (announcementOf (*first).exists());
    EXPECT_TRUE (announcementOf (*second).existsAsFile());
    editor.reset();

    // Deleting the active one hands activity back to the remaining prepared one.
    second.reset();
    EXPECT_TRUE (first->isActive());
    EXPECT_TRUE (announcementOf (*first).existsAsFile());
}

TEST_F (VortaProcessorTest, ItsActivationChecksThePlanningServiceOrAsksToSignIn)
{
    mxo::test::StandInHttpServer service;
    service.script ("GET", "/healthz", { 200, R"({"ok":true})" });
    const auto configFile = appSupport.folder().getChildFile ("config.json");
    using Service = mxo::ServiceStatus::Service;

    for (const bool withToken : { true, false })
    {
        SCOPED_TRACE (withToken ? "token" : "account");
        ASSERT_TRUE (configFile.replaceWithText (juce::String (R"({"proxyUrl": ")") + service.url() + "\""
                                                 + (withToken ? R"(, "proxyToken": "t0ken"})" : "}")));
        VortaProcessor p;
        EXPECT_EQ (p.getServiceStatus().getService(), Service::unconfigured);
        prepare (p);
        ASSERT_TRUE (p.isActive());
        if (withToken)
        {
            EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&] { return p.getServiceStatus().getService() == Service::ok; }, 20000));
            ASSERT_EQ (service.requests().size(), 1u);
            EXPECT_EQ (service.requests().front().path, "/healthz");
        }
        else
        {
            EXPECT_EQ (p.getServiceStatus().getService(), Service::unconfigured);
            EXPECT_EQ (p.getServiceStatus().getMessage(), "Sign in to use Brevant");
            EXPECT_EQ (p.getSession()->unauthorizedText,
                       "This Vorta isn't signed in to a Brevant account. Sign in from the top bar to keep going.");
            mxo::test::runMessageLoopFor (200);
            EXPECT_EQ (service.requests().size(), 1u) << "nothing is asked without a key";
        }
    }
}

TEST_F (VortaProcessorTest, ARequestReachesThePlannerAndAnAnswerStillOnItsWayOutlivesNoProcessor)
{
    mxo::test::StandInHttpServer service;
    service.script ("GET", "/healthz", { 200, R"({"ok":true})" });
    const auto answer = R"({"credits":{"charged":1,"balance":41},"prompt_version":"v1",
        "message":{"stop_reason":"end_turn","content":[{"type":"text","text":"Done: the kick is punchier."}]}})";
    service.script ("POST", "/v1/planner/turn", { 200, answer });
    service.script ("POST", "/v1/planner/turn", { 200, answer, 1500 });
    ASSERT_TRUE (appSupport.folder().getChildFile ("config.json").replaceWithText (
        juce::String (R"({"proxyUrl": ")") + service.url() + R"(", "proxyToken": "t0ken"})"));

    auto p = std::make_unique<VortaProcessor>();
    auto* session = p->getSession();
    ASSERT_NE (session, nullptr);
    EXPECT_EQ (session->projectId, p->getVortaId());
    EXPECT_EQ (session->unauthorizedText, "The planner rejected the Vorta's token. Check proxyToken in config.json.");

    const auto revision = p->getStateRevision();
    ASSERT_TRUE (session->sendCommand ("Make the kick punchier"));
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return ! session->busy; }, 20000));
    EXPECT_EQ (session->entries.back().text, "Done: the kick is punchier.");
    EXPECT_EQ (p->getServiceStatus().getService(), mxo::ServiceStatus::Service::ok) << "the turn's answer reports the service";
    EXPECT_GT (p->getStateRevision(), revision);

    // The second answer takes 1.5 s: the processor goes before it arrives.
    ASSERT_TRUE (session->sendCommand ("And the snare"));
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return service.requests().size() == 2; }, 20000));
    p.reset();
    mxo::test::runMessageLoopFor (2500);
    EXPECT_EQ (service.requests().size(), 2u);
}

TEST_F (VortaProcessorTest, AMissingAnnouncementIsRewrittenWithinTwentyTicks)
{
    VortaProcessor p;
    prepare (p);
    ASSERT_TRUE (p.isActive());
    auto* server = p.getRegistry().getServer();
    ASSERT_NE (server, nullptr);

    ASSERT_TRUE (announcementOf (p).deleteFile());
    for (int i = 0; i < 19; ++i)
        server->tick();
    EXPECT_FALSE (announcementOf (p).exists());
    server->tick();
    EXPECT_TRUE (announcementOf (p).existsAsFile());
}

TEST_F (VortaProcessorTest, DestroyedOnAnotherThreadItTearsDownOnTheMessageThread)
{
    auto p = std::make_unique<VortaProcessor>();
    prepare (*p);
    ASSERT_TRUE (p->isActive());
    const auto file = announcementOf (*p);
    const auto arbiterSize = mxo::VortaArbiter::forThisProcess().size();

    std::atomic<bool> done { false };
    std::thread deleter ([&] {
        p.reset();
        done = true;
    });
    EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&] { return done.load(); }, 10000));
    deleter.join();
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (mxo::VortaArbiter::forThisProcess().size(), arbiterSize - 1);
}

TEST_F (VortaProcessorTest, ADeleterWhileTheMessageThreadIsBlockedDoesNotDeadlock)
{
    auto p = std::make_unique<VortaProcessor>();
    prepare (*p);
    const auto file = announcementOf (*p);

    // The message thread waits for the deleting thread, as a host might.
    std::thread deleter ([&] { p.reset(); });
    deleter.join();
    EXPECT_FALSE (file.exists());
    EXPECT_TRUE (mxo::test::drainMessageQueue()); // the withdrawn call finds nothing to do
}
