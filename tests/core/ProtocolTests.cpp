/*
 * Checks the envelope shared by the protocol's messages: an object with a "type", encoded to JSON
 * bytes of limited size and decoded from raw bytes that may be broken. The encoding tests measure
 * the limit from a real message and then step one byte over it. The decoding tests pass exact-size
 * buffers, so a read past the given length is caught. The last test covers the cache that encodes
 * a value again only when it differs from the one before.
 */
#include <mxo_core/protocol/EncodedMessage.h>
#include <mxo_core/protocol/Messages.h>
#include <mxo_core/protocol/Protocol.h>

#include "MessageBuilders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mxo::protocol
{
namespace
{
    using test::keysOf;

    // The copy has no terminating zero, so decode has to go by the length it is given.
    std::optional<juce::var> decodeText (const std::string& text)
    {
        // An exact-size heap copy, so that the sanitizer sees a read past the end.
        std::unique_ptr<char[]> bytes (new char[text.size()]);
        std::memcpy (bytes.get(), text.data(), text.size());
        return decode (bytes.get(), text.size());
    }

    // A valid "bye" message padded with blanks inside the object to exactly `size` bytes.
    std::string byeOfSize (size_t size)
    {
        // The head is 14 characters, so a size of 20 gives 14 + 5 blanks + 1 brace. The size must
        // be at least 15, or the unsigned subtraction wraps.
        const std::string head = "{\"type\": \"bye\"";
        return head + std::string (size - head.size() - 1, ' ') + "}";
    }
} // namespace

TEST (ProtocolEnvelope, WithTypeSetsTheMembersFirstAndTypeLast)
{
    // The empty label is written like any other member; nothing is left out for being empty.
    const auto message = withType ("track", { { "trackName", "Kick" }, { "label", "" }, { "role", "kick" } });
    EXPECT_EQ (keysOf (message).joinIntoString (","), "trackName,label,role,type");
    EXPECT_EQ (message["type"].toString(), "track");
    EXPECT_EQ (juce::JSON::toString (withType ("bye"), true), "{\"type\": \"bye\"}");
}

TEST (ProtocolEnvelope, AnalysisMessageCarriesTheBodyThenType)
{
    AnalysisSnapshot s;
    s.loudness.rmsDbfs = -20.25f;
    const auto message = makeAnalysis (s);
    EXPECT_EQ (keysOf (message).joinIntoString (","), "analysis,type");
    EXPECT_EQ (message["type"].toString(), "analysis");
    // Levels are written with one decimal, so -20.25 becomes -20.3.
    EXPECT_EQ ((double) message["analysis"]["loudness"]["rmsDbfs"], -20.3);

    AnalysisSnapshot read;
    EXPECT_TRUE (AnalysisSnapshot::fromVar (message["analysis"], read).wasOk());
}

TEST (ProtocolEnvelope, ExpectTypeComparesTheTypeTextExactly)
{
    EXPECT_TRUE (expectType (withType ("state"), "state").wasOk());
    EXPECT_EQ (expectType (withType ("State"), "state").getErrorMessage(), "Expected a 'state' message");

    // The juce::var built from this pointer below takes a reference and frees the object. Its type
    // is the number 5, which matches because the comparison is made on text.
    auto* object = new juce::DynamicObject();
    object->setProperty ("type", 5);
    EXPECT_TRUE (expectType (juce::var (object), "5").wasOk());

    // An array is refused although it holds the expected word, because it has no "type" member.
    const auto array = juce::var (juce::Array<juce::var> { juce::var ("state") });
    EXPECT_EQ (expectType (array, "state").getErrorMessage(), "Expected a 'state' message");
    // A missing type also reads as an empty text, so comparing texts alone would accept this; a
    // value that is no object has to fail first.
    EXPECT_TRUE (expectType (juce::var(), "").failed());
}

TEST (ProtocolEnvelope, EncodesOnOneLineWithinTheLimit)
{
    const auto bytes = encode (withType ("track", { { "trackName", "Bass\nDI" } }));
    ASSERT_TRUE (bytes.has_value());
    // The line break inside the name is escaped, which keeps the message on one line.
    EXPECT_EQ (bytes->toString(), "{\"trackName\": \"Bass\\nDI\", \"type\": \"track\"}");

    // The braces, keys and quotes around the text take 22 characters, so leaving 32 free makes
    // this first message fit.
    const auto longest = juce::String::repeatedString ("x", (int) maxMessageBytes - 32);
    const auto fits = encode (withType ("t", { { "p", longest } }));
    ASSERT_TRUE (fits.has_value());
    // The room left is measured from the encoded size, so the two checks below hit the limit
    // exactly and one byte over, whatever the envelope costs.
    const auto slack = maxMessageBytes - fits->getSize();
    EXPECT_EQ (encode (withType ("t", { { "p", longest + juce::String::repeatedString ("x", (int) slack) } }))->getSize(),
               maxMessageBytes);
    EXPECT_FALSE (encode (withType ("t", { { "p", longest + juce::String::repeatedString ("x", (int) slack + 1) } })));
}

TEST (ProtocolDecode, TakesExactlyTheLimitAndNothingLonger)
{
    const auto atLimit = byeOfSize (maxMessageBytes);
    ASSERT_EQ (atLimit.size(), 262'144u);
    const auto decoded = decodeText (atLimit);
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ ((*decoded)["type"].toString(), "bye");

    EXPECT_FALSE (decodeText (byeOfSize (maxMessageBytes + 1)).has_value());
    // One blank after the object changes nothing in the JSON, yet it is refused: the limit counts
    // the bytes received.
    EXPECT_FALSE (decodeText (atLimit + " ").has_value());
    // A length of zero and a null pointer each give no message, whatever the other argument says.
    EXPECT_FALSE (decode (atLimit.data(), 0).has_value());
    EXPECT_FALSE (decode (nullptr, 10).has_value());
}

TEST (ProtocolDecode, AcceptsOnlyObjectsWithAType)
{
    // A null type marks bytes that must give no message. The zero bytes are added through
    // std::string (1, '\0') because a plain literal would end there.
    const struct { std::string bytes; const char* type; } cases[] = {
        { R"({"type":"hello","protocol":3})", "hello" },
        { R"({"type":5})", "5" },
        { R"(  {"type":"bye"}  )", "bye" },
        { R"({"type":"bye"})" + std::string (1, '\0') + "garbage", "bye" }, // the text ends at the zero
        { std::string (1, '\0') + R"({"type":"bye"})", nullptr },
        { "[]", nullptr },
        { R"([{"type":"bye"}])", nullptr },
        { "{}", nullptr },
        { R"({"type":""})", nullptr },
        { R"({"type":null})", nullptr },
        { R"({"type":"bye")", nullptr },
        { "5", nullptr },
        { "\xff\xfe\xfd", nullptr },
    };
    for (const auto& c : cases)
    {
        const auto message = decodeText (c.bytes);
        EXPECT_EQ (message.has_value(), c.type != nullptr) << c.bytes;
        // Guards the dereference, so a case that fails the check above is reported and the loop
        // goes on.
        if (message && c.type != nullptr)
        {
            EXPECT_EQ ((*message)["type"].toString(), c.type);
        }
    }
}

TEST (ProtocolDecode, SurvivesMalformedUtf8)
{
    // Multi-byte sequences cut short, one of them by the end of the bytes: JUCE's reader would
    // look past the end, and a text it was handed unchecked would overrun a later copy.
    const std::string cases[] = {
        "{\"type\":\"bye\",\"n\":\"\xe2\x82\"}",
        "{\"type\":\"a\xf0\x9f\"}",
        "{\"type\":\"bye\"}\xf0",
        "{\"type\":\"\xff\xff\xff\"}",
    };
    // Either outcome of decode is accepted; what matters is that a message it does return can be
    // encoded. In the first case \xe2 announces three bytes and only two are there, so a reader
    // trusting it would swallow the closing quote.
    for (const auto& bytes : cases)
    {
        const auto message = decodeText (bytes);
        if (message)
        {
            EXPECT_TRUE (encode (*message).has_value()) << bytes;
        }
    }
    // The stray \xf0 comes after the complete object and does not spoil it.
    EXPECT_EQ ((*decodeText (cases[2]))["type"].toString(), "bye");
}

TEST (EncodedMessage, IsMadeAgainOnlyFromAValueNotTheSameToTheBitAsTheLast)
{
    EncodedMessage<std::vector<float>, SameFloats> message;
    int made = 0;
    const auto make = [&made] (const std::vector<float>& levels) {
        ++made;
        return makeSpectrum (levels);
    };
    // The rows run in order on one object and each is compared with the row before it, so their
    // order is part of the test.
    const struct
    {
        std::vector<float> levels;
        bool madeAgain;
    } cases[] = {
        { { -120.0f, -3.5f }, true },
        { { -120.0f, -3.5f }, false },
        { { -120.0f, -3.4f }, true },
        { { -120.0f, 0.0f }, true },
        { { -120.0f, -0.0f }, true }, // equal as numbers, not as text
        { { -120.0f }, true },
        { {}, true },
        { {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (made));
        const auto before = made;
        const auto& encoded = message.of (c.levels, make);
        EXPECT_EQ (made - before, c.madeAgain ? 1 : 0);
        ASSERT_TRUE (encoded.has_value());
        // Whether made now or kept from before, the bytes must equal a fresh encoding of the same
        // levels.
        EXPECT_EQ (*encoded, *encode (makeSpectrum (c.levels)));
    }

    // A message too long to encode is none, and stays none for the same value.
    EncodedMessage<int> tooLong;
    // The text alone fills the limit, so the envelope around it pushes the message over.
    const auto makeLong = [&made] (int) {
        ++made;
        return withType ("t", { { "p", juce::String::repeatedString ("x", (int) maxMessageBytes) } });
    };
    made = 0;
    EXPECT_FALSE (tooLong.of (1, makeLong).has_value());
    EXPECT_FALSE (tooLong.of (1, makeLong).has_value());
    // The failure is remembered like a success: the second call does not build the long message
    // again.
    EXPECT_EQ (made, 1);
}

} // namespace mxo::protocol
