#include "VortaEditor.h"
#include "VortaProcessor.h"
#include "WebBridge.h"

#include <mxo_core/discovery/VortaDirectory.h>
#include <mxo_core/protocol/Messages.h>
#include <mxo_core/support/Identity.h>
#include <mxo_core/transport/SocketEndpoint.h>

#include "CapturedLog.h"
#include "MessageBuilders.h"
#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

namespace
{

/** Stands in for the web view: records what the editor asks of it. */
struct RecordedView : vortaUi::PageView
{
    juce::Component& getComponent() override { return component; }
    void navigate (const juce::String& url) override { navigations.add (url); }
    bool isPageLoaded() const override { return loaded; }
    bool isPageVisible() const override { return visible; }
    void emit (const juce::String& eventName, const juce::var& payload) override { events.push_back ({ eventName, payload }); }

    int count (const juce::String& eventName) const
    {
        return (int) std::count_if (events.begin(), events.end(), [&] (const auto& e) { return e.first == eventName; });
    }

    juce::Component component;
    juce::StringArray navigations;
    std::vector<std::pair<juce::String, juce::var>> events;
    bool loaded = false;
    bool visible = true;
};

/** An editor over a recorded view. */
struct OpenEditor
{
    explicit OpenEditor (VortaProcessor& p)
        : editor (p, [this] (mxo::web::Bridge&, const juce::String& devServer)
          {
              devServerUrl = devServer;
              auto recorded = std::make_unique<RecordedView>();
              view = recorded.get();
              return recorded;
          })
    {
    }

    /** A few of the editor's 30 Hz ticks. */
    void tick() { mxo::test::runMessageLoopFor (150); }

    RecordedView* view = nullptr;
    juce::String devServerUrl;
    VortaEditor editor;
};

/** A Fenlo on the Vorta's socket that said hello and was welcomed. */
struct SocketFenlo
{
    SocketFenlo()
    {
        const auto live = mxo::vortaDirectory::listLive();
        EXPECT_EQ (live.size(), 1u);
        if (live.empty())
            return;
        endpoint.onMessage = [this] (const juce::var& m) { received.add (m); };
        EXPECT_TRUE (endpoint.connect (live[0].socketPort, 2000));
        endpoint.send (mxo::protocol::makeHello (mxo::test::socketHello (live[0], fenloId)));
        EXPECT_TRUE (mxo::test::runMessageLoopUntil ([this] { return received.size() >= 2; }));
    }

    bool sawType (const juce::String& type, const juce::String& requestId) const
    {
        for (const auto& m : received)
            if (m["type"].toString() == type && m["requestId"].toString() == requestId)
                return true;
        return false;
    }

    const juce::String fenloId = mxo::newIdentity();
    mxo::SocketEndpoint endpoint;
    juce::Array<juce::var> received;
};

class VortaEditorTest : public mxo::test::AppSupportTest
{
};

TEST (VortaEditorNavigation, TheViewStaysOnTheBridgesOriginAndTheDevServersComparedAsOrigins)
{
    const juce::String root = "http://127.0.0.1:40123/";
    const juce::String dev = "http://localhost:5173";
    const struct
    {
        const char* url;
        bool withDevServer, withoutDevServer;
    } cases[] = {
        { "http://127.0.0.1:40123/?mxoToken=00ff", true, true },
        { "http://127.0.0.1:40123/assets/index.js", true, true },
        { "http://127.0.0.1:40123", true, true },
        { "http://127.0.0.1:4012/", false, false },
        { "http://127.0.0.1:401230/", false, false },
        { "https://127.0.0.1:40123/", false, false },
        { "http://evil.test/?back=http://127.0.0.1:40123/", false, false },
        { "http://127.0.0.1:40123@evil.test/", false, false },
        { "http://localhost:5173/src/main.tsx", true, false },
        { "http://localhost:5173#mxoBridge=x", true, false },
        { "http://LOCALHOST:5173/", true, false },
        { "http://localhost:51730/", false, false },
        { "http://localhost:5173.example/", false, false },
        { "https://localhost:5173/", false, false },
        { "about:blank", false, false },
        { "javascript:alert(1)", false, false },
        { "", false, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (VortaEditor::isAllowedNavigation (c.url, root, dev), c.withDevServer) << c.url;
        EXPECT_EQ (VortaEditor::isAllowedNavigation (c.url, root, {}), c.withoutDevServer) << c.url;
    }

    // A development server's address with a path or without a port names only its origin.
    EXPECT_TRUE (VortaEditor::isAllowedNavigation ("http://localhost/x", root, "http://localhost/vorta/"));
    EXPECT_FALSE (VortaEditor::isAllowedNavigation ("http://localhost:8080/x", root, "http://localhost/vorta/"));
}

TEST_F (VortaEditorTest, OpensOnTheBridgesFirstUrlWithItsSizeAndServesTheCompiledInPage)
{
    const mxo::test::CapturedLog log;
    VortaProcessor p;
    OpenEditor open (p);
    auto& editor = open.editor;
    auto& bridge = editor.getBridge();

    ASSERT_TRUE (bridge.isRunning());
    EXPECT_EQ (open.view->navigations, juce::StringArray (bridge.firstUrl()));
    EXPECT_EQ (open.devServerUrl, "");
    EXPECT_EQ (editor.getWidth(), 980);
    EXPECT_EQ (editor.getHeight(), 640);
    EXPECT_EQ (open.view->component.getBounds(), editor.getLocalBounds());
    EXPECT_TRUE (editor.isResizable());
    ASSERT_NE (editor.getConstrainer(), nullptr);
    EXPECT_EQ (editor.getConstrainer()->getMinimumWidth(), 760);
    EXPECT_EQ (editor.getConstrainer()->getMaximumWidth(), 1600);
    EXPECT_EQ (editor.getConstrainer()->getMinimumHeight(), 520);
    EXPECT_EQ (editor.getConstrainer()->getMaximumHeight(), 1100);
    EXPECT_EQ (log.count ("ERROR", "The Vorta UI bundle is missing from this build"), 0);

    // The first URL serves the compiled-in document with the bridge's script; its natives answer.
    const auto first = bridge.firstUrl().fromFirstOccurrenceOf (bridge.getOrigin(), false, false).toStdString();
    std::atomic<bool> done { false };
    std::string document, state, cookie;
    std::thread client ([&]
    {
        httplib::Client http ("127.0.0.1", bridge.getPort());
        if (const auto page = http.Get (first); page && page->status == 200)
        {
            document = page->body;
            cookie = page->get_header_value ("Set-Cookie");
            cookie = cookie.substr (0, cookie.find (';'));
            if (const auto answer = http.Post ("/__mxo__/invoke", { { "Cookie", cookie } },
                                               R"({"name":"mxo_getState","params":[],"resultId":7})", "application/json"))
                state = answer->body;
        }
        done = true;
    });
    EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&] { return done.load(); }, 30000));
    client.join();

    EXPECT_NE (document.find ("<script src=\"/__mxo__/juce-backend.js\"></script>"), std::string::npos) << document;
    EXPECT_NE (document.find ("Brevant Vorta"), std::string::npos) << document;
    const auto answer = juce::JSON::parse (juce::String (state));
    EXPECT_EQ ((int) answer["promiseId"], 7) << state;
    EXPECT_EQ ((int) answer["result"]["bridgeVersion"], 6) << state;
}

TEST_F (VortaEditorTest, ADevelopmentServerIsOpenedWithTheBridgeInItsFragment)
{
    ASSERT_TRUE (appSupport.folder().getChildFile ("config.json").replaceWithText (R"({"uiDevServerUrl": "http://localhost:5173/vorta#top"})", false, false, "\n"));
    VortaProcessor p;
    OpenEditor open (p);
    auto& bridge = open.editor.getBridge();

    EXPECT_EQ (open.devServerUrl, "http://localhost:5173/vorta#top");
    ASSERT_EQ (open.view->navigations.size(), 1);
    const auto url = open.view->navigations[0];
    EXPECT_TRUE (url.startsWith ("http://localhost:5173/vorta#mxoBridge=")) << url;
    EXPECT_TRUE (url.contains (juce::URL::addEscapeChars (bridge.getOrigin(), true))) << url;
    EXPECT_TRUE (url.endsWith ("&mxoToken=" + bridge.firstUrl().fromFirstOccurrenceOf ("mxoToken=", false, false))) << url;
}

TEST_F (VortaEditorTest, StateIsPushedOncePerChangeOnlyToALoadedVisiblePageAndAHiddenChangeWaits)
{
    VortaProcessor p;
    OpenEditor open (p);
    auto& view = *open.view;

    // Nothing before the page has loaded.
    open.tick();
    EXPECT_TRUE (view.events.empty());

    view.loaded = true;
    open.tick();
    ASSERT_EQ (view.count ("mxo_state"), 1);
    EXPECT_EQ ((int) view.events[0].second["bridgeVersion"], 6);

    // No change, no push, however long the page stays.
    open.tick();
    open.tick();
    EXPECT_EQ (view.count ("mxo_state"), 1);

    p.chatChanged();
    open.tick();
    EXPECT_EQ (view.count ("mxo_state"), 2);

    // A change while hidden is sent once the view shows again.
    view.visible = false;
    p.chatChanged();
    open.tick();
    EXPECT_EQ (view.count ("mxo_state"), 2);
    view.visible = true;
    open.tick();
    EXPECT_EQ (view.count ("mxo_state"), 3);
}

TEST_F (VortaEditorTest, ASpectrumOfTheSpectrumTrackIsPushedOnceWith128Levels)
{
    VortaProcessor p;
    OpenEditor open (p); // the editor makes this Vorta the active one: its registry serves
    ASSERT_TRUE (p.isActive());
    open.view->loaded = true;
    SocketFenlo fenlo;
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return p.getRegistry().getSpectrumTrack() == fenlo.fenloId.toLowerCase(); }))
        << p.getRegistry().getSpectrumTrack();

    // Reports of any other length never reach the levels; the editor would drop them too.
    const auto revision = p.getRegistry().getSpectrumRevision();
    for (const auto count : { 127, 129, 128 })
        ASSERT_TRUE (fenlo.endpoint.send (mxo::protocol::makeSpectrum (std::vector<float> ((size_t) count, count == 128 ? -42.5f : -30.0f))));
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return p.getRegistry().getSpectrumRevision() > revision; }));
    open.tick();
    ASSERT_EQ (open.view->count ("mxo_spectrum"), 1);
    const auto& spectrum = std::find_if (open.view->events.begin(), open.view->events.end(),
                                         [] (const auto& e) { return e.first == "mxo_spectrum"; })->second;
    EXPECT_EQ (spectrum["trackId"].toString(), p.getRegistry().getSpectrumTrack());
    ASSERT_EQ (spectrum["levelsDb"].size(), 128);
    EXPECT_DOUBLE_EQ ((double) spectrum["levelsDb"][127], -42.5);

    open.tick();
    EXPECT_EQ (open.view->count ("mxo_spectrum"), 1);
}

TEST_F (VortaEditorTest, ClosingEndsEveryRunningAuditionOnItsTracksWithoutAChange)
{
    VortaProcessor p;
    auto open = std::make_unique<OpenEditor> (p);
    SocketFenlo fenlo;
    auto& session = *p.getSession();
    mxo::Proposal auditioning, still;
    auditioning.id = "p1";
    auditioning.auditioning = true;
    auditioning.auditionRequestId = "audition-1";
    auditioning.plan.targets = { fenlo.fenloId.toLowerCase() };
    still.id = "p2";
    still.auditionRequestId = "audition-2";
    still.plan.targets = { fenlo.fenloId.toLowerCase() };
    session.proposals = { auditioning, still };
    const auto revision = p.getStateRevision();

    open.reset();

    EXPECT_FALSE (session.proposals[0].auditioning);
    EXPECT_FALSE (session.proposals[1].auditioning);
    EXPECT_EQ (p.getStateRevision(), revision);
    EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&] { return fenlo.sawType ("endAudition", "audition-1"); }));
    EXPECT_FALSE (fenlo.sawType ("endAudition", "audition-2"));
}

} // namespace
