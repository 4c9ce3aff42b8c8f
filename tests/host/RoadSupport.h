#pragma once

#include "SessionRunner.h"

#include "StandInHttpServer.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

namespace mxo::host::road
{

/** A road's test: a private application-support folder whose configuration sends the planning
    service's requests to a stand-in on 127.0.0.1, which answers the health check. */
class RoadTest : public test::AppSupportTest
{
protected:
    void SetUp() override
    {
        service.script ("GET", "/healthz", { 200, R"({"ok":true})" });
        ASSERT_TRUE (appSupport.folder().getChildFile ("config.json").replaceWithText (
            juce::String (R"({"proxyUrl": ")") + service.url() + R"(", "proxyToken": "t0ken"})"));
    }

    test::StandInHttpServer service;
};

/** One planning-service answer that calls a tool with the given input. */
inline std::string toolUse (const char* id, const char* name, const juce::String& input)
{
    return R"({"message":{"stop_reason":"tool_use","content":[{"type":"tool_use","id":")" + std::string (id)
           + R"(","name":")" + name + R"(","input":)" + input.toStdString() + "}]}}";
}

/** A sine source for a track of the session runner. */
inline SignalSpec sine (double frequencyHz, double levelDb)
{
    SignalSpec spec;
    spec.kind = SignalSpec::Kind::Sine;
    spec.frequencyHz = frequencyHz;
    spec.levelDb = levelDb;
    return spec;
}

/** One track of the session runner: a processor playing a source, written to a file when given. */
inline TrackSetup track (const char* name, juce::AudioProcessor& processor, SignalSpec source, const juce::File& output = {})
{
    TrackSetup t;
    t.name = name;
    t.processor = &processor;
    t.source = source;
    t.output = output;
    return t;
}

/** Track properties with only a name, as a host gives them. */
inline juce::AudioProcessor::TrackProperties named (const char* name)
{
    juce::AudioProcessor::TrackProperties properties;
    properties.name = name;
    return properties;
}

} // namespace mxo::host::road
