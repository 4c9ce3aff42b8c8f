/*
 * Checks the protocol messages in both directions: the make functions turn structs into JSON
 * objects whose member order and texts are compared, and the parse functions read them back into
 * equal structs. Tables of hand-written or altered messages cover refusals, defaults and limits.
 * Error texts are compared word for word, so a change of wording in the readers has to be repeated
 * here. Several tests fill the output beforehand or reuse it from an earlier read, which shows
 * whether a refused message left it alone and whether an accepted one replaced it completely.
 */
#include <mxo_core/protocol/Messages.h>

#include <mxo_core/support/Json.h>
#include <mxo_dsp/ChainSettingsJson.h>

#include "MessageBuilders.h"

#include <gtest/gtest.h>

namespace mxo::protocol
{
namespace
{
    using test::keysOf;
    using test::parsed;

    // A chain object with eight bands of the given type text.
    juce::String chainWithBands (const juce::String& bandType, int count = ChainSettings::numBands)
    {
        // Each band holds nothing but its type, so the row that uses "bell" with all eight bands
        // also shows that the other band members may be missing. The count parameter exists for
        // rows that need a wrong number of bands.
        juce::StringArray bands;
        for (int i = 0; i < count; ++i)
            bands.add ("{\"type\":\"" + bandType + "\"}");
        return "{\"bands\":[" + bands.joinIntoString (",") + "]}";
    }

    // Returns the sanitised form, so that the comparisons after a round trip start from settled
    // values and not from the raw assignments.
    ChainSettings shapedChain()
    {
        ChainSettings s;
        s.bands[2].type = BandType::Bell;
        s.bands[2].freqHz = 2500.0f;
        s.bands[2].gainDb = -3.5f;
        s.bands[2].owner = Owner::User;
        s.compressor.enabled = true;
        s.compressor.ratio = 4.0f;
        s.trimDb = 0.3f;
        return s.sanitised();
    }

    constexpr const char* fenloId = "3f2b8c1e-9d4a-4e7b-a6c5-1b2d3e4f5a6b";
    constexpr const char* vortaId = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
    constexpr const char* secret = "00112233445566778899aabbccddeeff";
} // namespace

TEST (MessageSettings, ReaderFailuresAndWhatTheyReport)
{
    // The rows show the order of the checks: the chain must be an object, then have eight bands,
    // then known band types, and the MIDI part is judged after the chain. A member that is present
    // but null is an error, while an absent one is fine as long as the other is there. Member
    // names and band types are case-sensitive, and band numbers in messages count from 0.
    const struct { juce::String body; const char* error; } cases[] = {
        { "{\"chain\":null}", "Fenlo settings must be an object" },
        { "{\"chain\":[1,2]}", "Fenlo settings must be an object" },
        { "{\"chain\":" + chainWithBands ("bell", 7) + "}", "Fenlo settings must have exactly 8 EQ bands" },
        { "{\"chain\":{\"bands\":{}}}", "Fenlo settings must have exactly 8 EQ bands" },
        { "{\"chain\":" + chainWithBands ("Bell") + "}", "Band 0 has an unknown type" },
        { "{\"chain\":" + chainWithBands ("bell") + ",\"midi\":5}", "MIDI settings must be an object" },
        { "{\"chain\":{},\"midi\":{}}", "Fenlo settings must have exactly 8 EQ bands" }, // the chain fails first
        { "{\"midi\":null}", "MIDI settings must be an object" },
        { "{\"midi\":[]}", "MIDI settings must be an object" },
        { "{}", "Settings must contain 'chain', 'midi' or both" },
        { "{\"Chain\":{}}", "Settings must contain 'chain', 'midi' or both" },
    };

    for (const auto& c : cases)
    {
        FenloSettings out;
        // A value that differs from the defaults, so that a reader which resets its output before
        // failing is noticed.
        out.midi = MidiSettings { 3 };
        const auto result = parseSettings (parsed (c.body), out);
        EXPECT_EQ (result.getErrorMessage(), c.error) << c.body;
        EXPECT_EQ (out.midi, MidiSettings { 3 }) << "a failed read leaves the output alone: " << c.body;
        // Matters most for the row with a good chain and a bad "midi": the chain has been read by
        // then but must not reach the output.
        EXPECT_FALSE (out.chain.has_value());
    }
}

TEST (MessageSettings, ReadsTheChainByTheChainReaderAndTheNotesWithTheirLimits)
{
    FenloSettings out;
    ASSERT_TRUE (parseSettings (parsed ("{\"chain\":" + juce::JSON::toString (toVar (shapedChain()), true) + "}"), out).wasOk());
    EXPECT_EQ (out.chain, shapedChain());
    EXPECT_FALSE (out.midi.has_value());

    // Reads into the same object again: the chain from the read above must be gone, because a
    // successful read replaces both parts and does not merge.
    ASSERT_TRUE (parseSettings (parsed ("{\"midi\":{}}"), out).wasOk());
    EXPECT_FALSE (out.chain.has_value());
    EXPECT_EQ (out.midi, MidiSettings {});
    EXPECT_EQ (out.midi->velocityCentre, 90);
    EXPECT_EQ (out.midi->velocityScale, 1.0f);

    // The expected values are positional: transpose, scale, offset, compression, centre, humanise,
    // division, strength. Whole numbers are clamped, so 30 semitones become 24, an offset of -100
    // becomes -64 and a centre of 0 becomes 1. Values beyond the int range go to the nearer limit
    // instead of wrapping: -99999999999 gives -24 and 1e300 gives 127. A division of 16.9 is cut
    // to 16, and 12 falls back to 0.
    const struct { const char* midi; MidiSettings expected; } cases[] = {
        { R"({"quantiseDivision":12})", {} },
        { R"({"quantiseDivision":16})", { 0, 1.0f, 0, 0.0f, 90, 0.0f, 16, 0.0f } },
        { R"({"quantiseDivision":16.9})", { 0, 1.0f, 0, 0.0f, 90, 0.0f, 16, 0.0f } },
        { R"({"transposeSemitones":30,"velocityOffset":-100,"velocityCentre":0})", { 24, 1.0f, -64, 0.0f, 1, 0.0f, 0, 0.0f } },
        { R"({"transposeSemitones":-99999999999,"velocityCentre":1e300})", { -24, 1.0f, 0, 0.0f, 127, 0.0f, 0, 0.0f } },
        { R"({"velocityScale":1e300,"velocityCompression":1e300})", {} }, // not finite as floats
        { R"({"velocityScale":2.5,"velocityCompression":-1,"velocityHumanise":0.25,"quantiseStrength":7})",
          { 0, 2.0f, 0, 0.0f, 90, 0.25f, 0, 1.0f } },
        { R"({"transposeSemitones":"5","velocityScale":"0.5","velocityCentre":"-2147483648"})",
          { 5, 0.5f, 0, 0.0f, 1, 0.0f, 0, 0.0f } },
        { R"({"velocityScale":"1e99999999999","transposeSemitones":true})", { 1, 1.0f, 0, 0.0f, 90, 0.0f, 0, 0.0f } },
    };
    // Numbers may also arrive as text or as a boolean: "5" reads as 5 and true as 1. A number too
    // large for a float, whether plain or in text, gives the default scale of 1 and not the upper
    // limit of 2, which 2.5 does reach.
    for (const auto& c : cases)
    {
        MidiSettings read;
        ASSERT_TRUE (fromVar (parsed (c.midi), read).wasOk()) << c.midi;
        EXPECT_EQ (read, c.expected) << c.midi;
    }
}

TEST (MessageHello, BuildsTheMembersInOrderWithTheirTexts)
{
    // The third value is the kind; 7 goes out as the text "audio". The loop below sets a named
    // kind before it compares, since the text is all that a reader gets back.
    const Hello hello { fenloId, vortaId, 7, "Kick", "", "kick", "0.9.0", 321, TransportKind::sharedMemory, secret };
    const auto message = makeHello (hello);
    // Pins the order of the members as well as their names, with the type at the end.
    EXPECT_EQ (keysOf (message).joinIntoString (","),
               "protocol,fenloId,vortaId,kind,trackName,label,role,pluginVersion,pid,transport,secret,type");
    EXPECT_EQ ((int) message["protocol"], 3);
    EXPECT_EQ (message["kind"].toString(), "audio");
    EXPECT_EQ (message["transport"].toString(), "shared-memory");
    EXPECT_EQ (message["secret"].toString(), secret);

    for (const auto kind : { pluginKind::audio, pluginKind::midi, pluginKind::instrument })
    {
        auto h = hello;
        h.kind = kind;
        Hello read;
        ASSERT_TRUE (parseHello (makeHello (h), read).wasOk());
        EXPECT_EQ (read, h);
    }
}

TEST (MessageHello, RefusesOtherVersionsAndMalformedIdentities)
{
    // A hello that would be accepted as it stands, so each row below fails or passes because of
    // the one member it changes.
    const auto base = makeHello ({ fenloId, vortaId, pluginKind::midi, "", "", "", "", 1, TransportKind::socket, secret });
    // A void value removes the member, and a null error means the hello is accepted. The version
    // may come as the text "3", but kind, transport and type must match exactly. An identity must
    // be in the plain dashed form: braces, an all-zero value and loose text are refused.
    const struct { const char* member; juce::var value; const char* error; } cases[] = {
        { "protocol", 2, "Unsupported protocol version 2" },
        { "protocol", juce::var(), "Unsupported protocol version " },
        { "protocol", "3", nullptr },
        { "kind", "Audio", "Malformed hello message" },
        { "transport", "tcp", "Malformed hello message" },
        { "fenloId", "", "Malformed hello message" },
        { "fenloId", "not a uuid but has ab cd ef", "Malformed hello message" },
        { "fenloId", "00000000-0000-0000-0000-000000000000", "Malformed hello message" },
        { "vortaId", "", "Malformed hello message" },
        { "vortaId", "{a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d}", "Malformed hello message" },
        { "vortaId", juce::var(), "Malformed hello message" },
        { "secret", juce::var(), nullptr }, // reads as empty: refusing it is the receiver's check
        { "type", "Hello", "Expected a 'hello' message" },
    };
    for (const auto& c : cases)
    {
        // Goes through text to get a separate copy. A juce::var shares its object by reference, so
        // changing a plain copy would also change base for the rows that follow.
        auto message = juce::JSON::parse (juce::JSON::toString (base, true));
        if (c.value.isVoid())
            message.getDynamicObject()->removeProperty (c.member);
        else
            message.getDynamicObject()->setProperty (c.member, c.value);

        Hello read;
        const auto result = parseHello (message, read);
        // A successful juce::Result has an empty error message, so one comparison covers both
        // outcomes.
        EXPECT_EQ (result.getErrorMessage(), juce::String (c.error == nullptr ? "" : c.error)) << c.member;
        EXPECT_EQ (read.fenloId.isEmpty(), c.error != nullptr) << "a refused hello leaves the output alone";
    }
}

TEST (MessageHello, CarriesAnInstanceTokenAfterTheTypeOnlyWhenThereIsOne)
{
    const Hello plain { fenloId, vortaId, pluginKind::audio, "Kick", "", "kick", "0.9.0", 321, TransportKind::socket, secret };
    EXPECT_EQ (keysOf (makeHello (plain)).joinIntoString (","),
               "protocol,fenloId,vortaId,kind,trackName,label,role,pluginVersion,pid,transport,secret,type")
        << "a hello without a token is what older Fenlos send";

    auto withToken = plain;
    // An empty token leaves the member out altogether, as the list above shows; a set one is added
    // after the type, so the earlier members keep their order.
    withToken.instanceToken = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
    const auto message = makeHello (withToken);
    EXPECT_EQ (keysOf (message).joinIntoString (","),
               "protocol,fenloId,vortaId,kind,trackName,label,role,pluginVersion,pid,transport,secret,type,instanceToken");
    Hello read;
    ASSERT_TRUE (parseHello (message, read).wasOk());
    EXPECT_EQ (read, withToken);

    // The token is optional: whatever is not a strict identity reads as none and the hello stands.
    const struct
    {
        juce::var token; // void: the member is left out
        juce::String expected;
    } cases[] = {
        { juce::var(), "" },
        { "", "" },
        { "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0" },
        { "00000000-0000-0000-0000-000000000000", "" },
        { "0f1e2d3c4b5a49688776a5b4c3d2e1f0", "" },
        { 42, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.token.toString());
        auto copy = juce::JSON::parse (juce::JSON::toString (makeHello (plain), true));
        if (! c.token.isVoid())
            copy.getDynamicObject()->setProperty ("instanceToken", c.token);
        Hello tokenRead;
        ASSERT_TRUE (parseHello (copy, tokenRead).wasOk());
        // The second check makes sure that a bad token cost only the token and not the rest of the
        // hello.
        EXPECT_EQ (tokenRead.instanceToken, c.expected);
        EXPECT_EQ (tokenRead.fenloId, fenloId);
    }
}

TEST (MessageWelcomeAndTrack, RoundTrip)
{
    const auto welcome = makeWelcome ({ "vorta-1", "Studio" });
    EXPECT_EQ (keysOf (welcome).joinIntoString (","), "protocol,vortaId,hostName,type");
    Welcome readWelcome;
    ASSERT_TRUE (parseWelcome (welcome, readWelcome).wasOk());
    EXPECT_EQ (readWelcome, (Welcome { "vorta-1", "Studio" }));

    // Works although welcome is const: the var only holds a reference to the object, and that
    // object can still be changed.
    welcome.getDynamicObject()->setProperty ("protocol", 4);
    EXPECT_EQ (parseWelcome (welcome, readWelcome).getErrorMessage(), "Unsupported protocol version 4");

    const TrackInfo track { "Bass", "DI", "bass" };
    EXPECT_EQ (keysOf (makeTrack (track)).joinIntoString (","), "trackName,label,role,type");
    TrackInfo readTrack;
    ASSERT_TRUE (parseTrack (makeTrack (track), readTrack).wasOk());
    EXPECT_EQ (readTrack, track);
    // With nothing but a type the message is still valid. The missing texts read as empty and
    // overwrite "Bass", "DI" and "bass" from the read before.
    ASSERT_TRUE (parseTrack (withType ("track"), readTrack).wasOk());
    EXPECT_EQ (readTrack, TrackInfo {});
}

TEST (MessageStateAndApply, SettingsFollowTheTypeAndSurviveTheReaders)
{
    const StateReport state { ChangeOrigin::Vorta, "req-1", true, { shapedChain(), MidiSettings { 2 } } };
    const auto stateMessage = makeState (state);
    // The settings members are added after the type, unlike the message's own members, which stand
    // before it.
    EXPECT_EQ (keysOf (stateMessage).joinIntoString (","), "origin,requestId,auditioning,type,chain,midi");
    StateReport readState;
    ASSERT_TRUE (parseState (stateMessage, readState).wasOk());
    EXPECT_EQ (readState, state);

    // Any origin text other than "vorta" is the user's.
    stateMessage.getDynamicObject()->setProperty ("origin", "Vorta");
    // readState still holds Vorta from the first read, so User can only come from this one. The
    // text differs from "vorta" in its first letter alone.
    ASSERT_TRUE (parseState (stateMessage, readState).wasOk());
    EXPECT_EQ (readState.origin, ChangeOrigin::User);

    const Apply apply { "req-2", false, "Warmer", { shapedChain(), std::nullopt } };
    const auto applyMessage = makeApply (apply);
    // The part that is not set is left out and not written as null, because the settings reader
    // refuses a null "midi".
    EXPECT_EQ (keysOf (applyMessage).joinIntoString (","), "requestId,audition,label,type,chain");
    Apply readApply;
    ASSERT_TRUE (parseApply (applyMessage, readApply).wasOk());
    EXPECT_EQ (readApply, apply);
}

TEST (MessageStateAndApply, AnApplyNeedsARequestIdAndReadableSettings)
{
    // A missing requestId and an empty one give the same error. The settings errors come through
    // unchanged from the settings reader, and the type is compared with case.
    const struct { juce::String text; const char* error; } cases[] = {
        { R"({"type":"apply","midi":{}})", "apply needs a requestId" },
        { R"({"type":"apply","requestId":"","midi":{}})", "apply needs a requestId" },
        { R"({"type":"apply","requestId":"r","chain":null})", "Fenlo settings must be an object" },
        { R"({"type":"apply","requestId":"r"})", "Settings must contain 'chain', 'midi' or both" },
        { R"({"type":"Apply","requestId":"r","midi":{}})", "Expected a 'apply' message" },
    };
    for (const auto& c : cases)
    {
        Apply read;
        read.requestId = "kept";
        EXPECT_EQ (parseApply (parsed (c.text), read).getErrorMessage(), c.error) << c.text;
        EXPECT_EQ (read.requestId, "kept");
    }

    Apply read;
    // The text "true" counts as a true audition, and an empty "midi" object is enough to make the
    // settings valid, with the defaults.
    ASSERT_TRUE (parseApply (parsed (R"({"type":"apply","requestId":"r","audition":"true","midi":{}})"), read).wasOk());
    EXPECT_TRUE (read.audition);
    EXPECT_EQ (read.settings.midi, MidiSettings {});
}

TEST (MessagePluginApply, ReadsChangesWithDefaultsAndDropsNegativeIndices)
{
    const PluginApply apply { "req-3", { { "slot-0", { { 0, 0.25f }, { 7, 1.0f } }, "Vocal Air", "" }, { "slot-1", {}, "", "req-1" } },
                              true, "Brighter" };
    const auto message = makePluginApply (apply);
    EXPECT_EQ (keysOf (message).joinIntoString (","), "requestId,changes,audition,label,type");
    // The first change has no restoreStateOf, yet the member is there: inside a change, empty
    // members are written too.
    EXPECT_EQ (keysOf (message["changes"][0]).joinIntoString (","), "pluginId,parameters,preset,restoreStateOf");
    PluginApply read;
    ASSERT_TRUE (parsePluginApply (message, read).wasOk());
    EXPECT_EQ (read, apply);

    // Without "changes" the read succeeds and clears the two changes left from the read above.
    ASSERT_TRUE (parsePluginApply (parsed (R"({"type":"applyPlugins","requestId":"r"})"), read).wasOk());
    EXPECT_TRUE (read.changes.empty());

    // The 5 is not an object but keeps its place as an empty change, so there are two changes. A
    // missing value reads as 0 and a missing index as 0. Index -1 is dropped, and so is
    // -2147483649, which would turn into the positive 2147483647 if it were wrapped to 32 bits.
    ASSERT_TRUE (parsePluginApply (parsed (R"({"type":"applyPlugins","requestId":"r","changes":[
        5, {"pluginId":"a","parameters":[{"index":3},{"value":0.5},{"index":-1,"value":1},{"index":-2147483649}]}]})"),
                                   read).wasOk());
    ASSERT_EQ (read.changes.size(), 2u);
    EXPECT_EQ (read.changes[0], PluginChange {});
    EXPECT_EQ (read.changes[1].parameters, (std::vector<PluginChange::Parameter> { { 3, 0.0f }, { 0, 0.5f } }));

    EXPECT_EQ (parsePluginApply (parsed (R"({"type":"applyPlugins","changes":[]})"), read).getErrorMessage(),
               "applyPlugins needs a requestId");
}

TEST (MessageSpectrum, ExactlyHundredTwentyEightLevelsRoundedToATenth)
{
    // -12.25 is exact in binary and therefore a true tie for the rounding. -0.05 is not exact, so
    // its expected value comes from roundedTo and not from a literal.
    std::vector<float> levels (spectrumLevelCount, -12.25f);
    levels[1] = -0.05f;
    const auto message = makeSpectrum (levels);
    EXPECT_EQ ((double) message["levelsDb"][0], -12.3); // halves away from zero
    EXPECT_EQ ((double) message["levelsDb"][1], roundedTo (-0.05f, 1));

    std::vector<float> read;
    ASSERT_TRUE (parseSpectrum (message, read).wasOk());
    ASSERT_EQ (read.size(), 128u);
    EXPECT_EQ (read[0], -12.3f);

    // getArray returns the array inside the message, so this shortens the message itself to 127
    // levels.
    message["levelsDb"].getArray()->removeLast();
    EXPECT_EQ (parseSpectrum (message, read).getErrorMessage(), "spectrum needs 128 levels");
    EXPECT_EQ (read.size(), 128u);
    EXPECT_EQ (read[0], -12.3f) << "a refused spectrum leaves the previous levels";
    EXPECT_EQ (parseSpectrum (withType ("spectrum"), read).getErrorMessage(), "spectrum needs 128 levels");
}

TEST (MessageCommands, SubscribeAndEndAudition)
{
    // Starts as true, so that the false read from a message without the member is visible.
    bool enabled = true;
    EXPECT_EQ (juce::JSON::toString (makeSubscribeSpectrum (true), true), "{\"enabled\": true, \"type\": \"subscribeSpectrum\"}");
    ASSERT_TRUE (parseSubscribeSpectrum (withType ("subscribeSpectrum"), enabled).wasOk());
    EXPECT_FALSE (enabled);

    juce::String requestId = "x";
    ASSERT_TRUE (parseEndAudition (makeEndAudition ("req-4"), requestId).wasOk());
    EXPECT_EQ (requestId, "req-4");
    // Unlike apply, endAudition is accepted without a requestId and then gives an empty one,
    // replacing "req-4".
    ASSERT_TRUE (parseEndAudition (withType ("endAudition"), requestId).wasOk());
    EXPECT_EQ (requestId, "");
}

TEST (MessageTransportKinds, TextsBothWays)
{
    const struct { TransportKind kind; const char* text; } cases[] = {
        { TransportKind::inProcess, "in-process" },
        { TransportKind::sharedMemory, "shared-memory" },
        { TransportKind::socket, "socket" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (toString (c.kind), c.text);
        EXPECT_EQ (transportKindFromString (c.text), c.kind);
    }
    // A value outside the enum still gets a text, "socket". In the other direction nothing is
    // assumed: another case or a leading space gives no kind.
    EXPECT_EQ (toString (static_cast<TransportKind> (9)), "socket");
    EXPECT_FALSE (transportKindFromString ("Socket"));
    EXPECT_FALSE (transportKindFromString (" socket"));
}

} // namespace mxo::protocol
