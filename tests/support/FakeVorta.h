#pragma once

#include <mxo_core/support/Identity.h>
#include <mxo_core/protocol/Protocol.h>
#include <mxo_core/transport/VortaServer.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace mxo::test
{

/** A Vorta stand-in on a real server: answers every hello with a welcome (or what the test
    asks for) and keeps what each Fenlo sent. */
struct FakeVorta
{
    explicit FakeVorta (juce::String id = newIdentity()) : server (std::move (id), "TestHost")
    {
        server.onNewEndpoint = [this] (Endpoint& e)
        {
            endpoints.push_back (&e);
            e.onMessage = [this, &e] (const juce::var& m)
            {
                received.add (m);
                if (m["type"].toString() == "hello")
                    if (auto answer = answerHello (m); ! answer.isVoid())
                    {
                        if (answer["type"].toString() == "welcome")
                            e.trustPeer(); // as the registry does with a hello it accepts
                        e.send (answer);
                    }
            };
            e.onDisconnected = [this, &e]
            {
                std::erase (endpoints, &e);
                server.release (e);
            };
        };
        EXPECT_TRUE (server.start().isEmpty());
    }

    juce::var welcome (int protocol = 3) const
    {
        return protocol::withType ("welcome", { { "protocol", protocol },
                                                { "vortaId", server.vortaId },
                                                { "hostName", server.hostName } });
    }

    juce::StringArray typesReceived() const
    {
        juce::StringArray types;
        for (const auto& m : received)
            types.add (m["type"].toString());
        return types;
    }

    /** The messages of one type received so far, in order. */
    juce::Array<juce::var> ofType (const juce::String& type) const
    {
        juce::Array<juce::var> found;
        for (const auto& m : received)
            if (m["type"].toString() == type)
                found.add (m);
        return found;
    }

    bool sendToAll (const juce::var& m)
    {
        bool sent = ! endpoints.empty();
        for (auto* e : endpoints)
            sent = e->send (m) && sent;
        return sent;
    }

    std::function<juce::var (const juce::var&)> answerHello = [this] (const juce::var&) { return welcome(); };
    VortaServer server;
    std::vector<Endpoint*> endpoints;
    juce::Array<juce::var> received;
};

} // namespace mxo::test
