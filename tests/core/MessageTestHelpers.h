#pragma once

#include <mxo_core/support/Json.h>

#include <gtest/gtest.h>

namespace mxo::test
{

/** The JSON text parsed as the decoder parses it; a test failure when it does not parse. */
inline juce::var parsed (const juce::String& text)
{
    auto value = json::parse (text);
    EXPECT_TRUE (value.has_value()) << text;
    return value.value_or (juce::var());
}

/** The member names of an object, in the order they were set. */
inline juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    for (const auto& p : object.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    return keys;
}

} // namespace mxo::test
