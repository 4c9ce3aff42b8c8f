#include "StandInHttpServer.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

using mxo::test::StandInHttpServer;

TEST (StandInHttpServer, AnswersFromItsScriptAndRecordsEveryRequest)
{
    StandInHttpServer server;
    server.script ("GET", "/healthz", { 200, R"({"ok":true})" });
    server.script ("GET", "/healthz", { 503, R"({"ok":false})" });

    const auto get = [&] (const juce::String& path, int& status)
    {
        auto stream = juce::URL (juce::String (server.url()) + path)
                          .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                  .withExtraHeaders ("Accept: application/json\r\n")
                                                  .withConnectionTimeoutMs (5000)
                                                  .withStatusCode (&status));
        return stream != nullptr ? stream->readEntireStreamAsString() : juce::String();
    };

    int status = 0;
    EXPECT_EQ (get ("/healthz", status), R"({"ok":true})");
    EXPECT_EQ (status, 200);
    EXPECT_EQ (get ("/healthz", status), R"({"ok":false})");
    EXPECT_EQ (status, 503);
    get ("/healthz", status); // the last answer repeats
    EXPECT_EQ (status, 503);
    get ("/elsewhere", status);
    EXPECT_EQ (status, 404);

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 4u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].path, "/healthz");
    ASSERT_EQ (requests[0].headers.count ("Accept"), 1u);
    EXPECT_EQ (requests[0].headers.find ("Accept")->second, "application/json");
}
