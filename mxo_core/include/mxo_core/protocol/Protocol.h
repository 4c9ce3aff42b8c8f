#pragma once

#include <mxo_dsp/AnalysisSnapshot.h>

#include <initializer_list>
#include <optional>
#include <utility>

namespace mxo::protocol
{

/** Version of the message protocol, sent in "hello", "welcome" and the discovery announcement;
    a peer with another version is refused. */
inline constexpr int protocolVersion = 3;

/** Largest encoded message in bytes. Senders refuse longer texts and so does the decoder. */
inline constexpr size_t maxMessageBytes = 262'144;

/** A member of a message under construction. */
using Member = std::pair<juce::Identifier, juce::var>;

/** A new JSON object holding the members in order. */
juce::var objectOf (std::initializer_list<Member> members);

/** A new message object holding the members in order and then "type" = the type text. */
juce::var withType (const char* type, std::initializer_list<Member> members = {});

/** Ok when the message is an object whose "type", as text, is exactly `type`; otherwise
    fails with "Expected a '<type>' message". */
juce::Result expectType (const juce::var& message, const char* type);

/** The message as one line of JSON in UTF-8, without a terminating zero; nothing when the text
    would be longer than maxMessageBytes. */
std::optional<juce::MemoryBlock> encode (const juce::var& message);

/** The message held by the bytes, or nothing when they are empty, longer than maxMessageBytes,
    not JSON, not an object or without a "type". The text ends at the first zero byte. Safe on
    any bytes; callable from any thread. */
std::optional<juce::var> decode (const void* data, size_t numBytes);

/** The "analysis" message: the measurements under "analysis", then "type". */
juce::var makeAnalysis (const AnalysisSnapshot& snapshot);

} // namespace mxo::protocol
