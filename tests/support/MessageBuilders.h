#pragma once

#include <mxo_core/discovery/VortaDirectory.h>
#include <mxo_core/protocol/Messages.h>
#include <mxo_core/protocol/Protocol.h>
#include <mxo_core/support/Json.h>

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

namespace mxo::test
{

/** The JSON text parsed as the decoder parses it; a test failure when it does not parse. */
inline juce::var parsed (const juce::String& text)
{
    auto value = json::parse (text);
    EXPECT_TRUE (value.has_value()) << text;
    return value.value_or (juce::var());
}

/** The member names of an object, in the order they were set; none for anything else. */
inline juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

/** A message of any type carrying one text, for tests of what carries messages. */
inline juce::var message (const juce::String& type, const juce::String& text = {})
{
    return protocol::withType (type.toRawUTF8(), { { "text", text } });
}

/** A message whose one-line JSON text has exactly the given length. */
inline juce::var messageOfLength (int bytes)
{
    const auto empty = juce::JSON::toString (message ("pad"), true).length();
    return message ("pad", juce::String::repeatedString ("x", bytes - empty));
}

/** The hello of an audio Fenlo of this process reaching the announced Vorta over its socket,
    with the announcement's secret unless another is given. */
inline protocol::Hello socketHello (const VortaAnnouncement& to, const juce::String& fenloId, const juce::String& trackName = "Kick",
                                    const juce::String& label = {}, std::optional<juce::String> secret = {})
{
    return { fenloId, to.vortaId, protocol::pluginKind::audio, trackName, label, "", "0.9.0", (int) ::getpid(),
             TransportKind::socket, secret.value_or (to.secret) };
}

/** A "state" report of a Fenlo. */
inline juce::var stateMessage (ChangeOrigin origin, const juce::String& requestId, bool auditioning, std::optional<ChainSettings> chain,
                               std::optional<MidiSettings> midi = {})
{
    return protocol::makeState ({ origin, requestId, auditioning, { chain, midi } });
}

/** An "apply" of a chain, as the Vorta sends it. */
inline protocol::Apply applyOf (ChainSettings chain, const juce::String& requestId, bool audition = false)
{
    protocol::Apply apply;
    apply.requestId = requestId;
    apply.audition = audition;
    apply.settings.chain = chain;
    return apply;
}

} // namespace mxo::test
