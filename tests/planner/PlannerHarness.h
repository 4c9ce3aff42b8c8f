#pragma once

// A planner session over a stand-in registry, talking to a stand-in planning service on 127.0.0.1.

#include <mxo_core/planner/PlannerSession.h>
#include <mxo_core/support/Identity.h>

#include <LibraryDocuments.h>

#include "FakeRegistry.h"
#include "MessageLoop.h"
#include "StandInHttpServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mxo::test
{

inline const KnowledgeLibrary& plannerLibrary()
{
    static const auto loaded = [] {
        KnowledgeLibrary library;
        const auto result = KnowledgeLibrary::load (libraryDocuments(), library);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        return library;
    }();
    return loaded;
}

inline TrackState connectedTrack (const char* fenloId, const char* trackName, const char* role = "")
{
    TrackState t;
    t.fenloId = fenloId;
    t.trackName = trackName;
    t.role = role;
    t.connected = true;
    return t;
}

/** An answer of the planning service with a message; `before` goes in front of "message", e.g.
    R"("prompt_version":"v1",)". */
inline std::string turnAnswer (const std::string& stopReason, const std::string& content = R"([{"type":"text","text":"Done."}])",
                               const std::string& before = {})
{
    return "{" + before + R"("message":{"content":)" + content + R"(,"stop_reason":")" + stopReason + R"("}})";
}

struct PlannerHarness
{
    PlannerHarness()
    {
        registry.tracks = { connectedTrack ("t-vox", "Lead Vox", "lead_vocal"), connectedTrack ("t-bass", "Bass DI", "bass_di"),
                            connectedTrack ("t-gtr1", "Guitar L"), connectedTrack ("t-gtr2", "Guitar R") };
        client.configure (juce::String (server.url()), "token");
        session.onChange = [this] { ++changes; };
        session.onServiceStatus = [this] (const juce::String& type) { statuses.add (type); };
        session.onBalance = [this] (int credits) { balances.push_back (credits); };
        session.onOutOfCredits = [this] (int balance, int needed, const juce::String& url) {
            outOfCredits.add (juce::String (balance) + " " + juce::String (needed) + " " + url);
        };
    }

    void answer (int status, const std::string& body, int delayMs = 0)
    {
        server.script ("POST", "/v1/planner/turn", { status, body, delayMs });
    }

    /** Runs the message loop until the request has ended. */
    bool settle() { return runMessageLoopUntil ([this] { return ! session.busy; }, 60000); }

    /** Every turn posted so far, parsed. */
    std::vector<juce::var> turns() const
    {
        std::vector<juce::var> bodies;
        for (const auto& r : server.requests())
            bodies.push_back (juce::JSON::parse (juce::String (r.body)));
        return bodies;
    }

    const ConversationEntry& lastEntry() const { return session.entries.back(); }

    StandInHttpServer server;
    FakeRegistry registry;
    ChangeHistory history;
    ProxyClient client; // outlives the session, whose destructor cancels it
    juce::int64 nowMs = 1700000000000;
    std::unique_ptr<PlannerSession> owned = std::make_unique<PlannerSession> (registry, plannerLibrary(), client, history,
                                                                              newIdentity(), [this] { return nowMs; });
    PlannerSession& session = *owned;
    int changes = 0;
    juce::StringArray statuses;
    std::vector<int> balances;
    juce::StringArray outOfCredits;
};

} // namespace mxo::test
