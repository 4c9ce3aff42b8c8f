#include <mxo_core/support/Json.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace mxo::json
{
namespace
{
    juce::var object (const juce::String& text)
    {
        auto v = parse (text);
        EXPECT_TRUE (v.has_value()) << text;
        return v.value_or (juce::var());
    }
} // namespace

TEST (JsonParse, AcceptsOnlyObjectsAndArrays)
{
    const struct { const char* text; bool accepted; } cases[] = {
        { "{\"a\":1}", true }, { "  [1,2]", true }, { "[]", true }, { "{}", true },
        { "5", false }, { "null", false }, { "\"text\"", false }, { "true", false },
        { "{\"a\":1", false }, { "", false }, { "[1,", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parse (c.text).has_value(), c.accepted) << "text: " << c.text;

    EXPECT_TRUE (parse ("[]")->isArray());
}

TEST (JsonParse, RefusesTextsNestedBeyondTheLimitWithoutRecursingIntoThem)
{
    const auto nested = [] (int depth) {
        return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
    };
    EXPECT_TRUE (parse (nested (maxNestingDepth)).has_value());
    EXPECT_FALSE (parse (nested (maxNestingDepth + 1)).has_value());
    // Deep enough to overflow the stack in a recursive parser.
    EXPECT_FALSE (parse (nested (1'000'000)).has_value());
    EXPECT_FALSE (parse ("{\"a\":" + juce::String::repeatedString ("{\"a\":", 500'000)).has_value());

    // Brackets inside strings, escaped quotes included, do not count.
    const auto inString = "[\"" + juce::String::repeatedString ("[{", 1000) + "\\\"" + juce::String::repeatedString ("[", 1000) + "\"]";
    EXPECT_TRUE (parse (inString).has_value());
}

TEST (JsonParse, SkipsStringsInEitherQuoteWhenCountingDepth)
{
    // JUCE's reader takes single-quoted strings too: a double quote inside one must not hide the
    // brackets that follow from the depth limit.
    const auto deep = juce::String::repeatedString ("[", 100'000);
    EXPECT_FALSE (parse ("['\"', " + deep).has_value());
    EXPECT_FALSE (parse ("[\"'\", " + deep).has_value());
    EXPECT_TRUE (parse ("['[[[[', \"]]]\", '\\'']").has_value());
}

TEST (JsonParse, RefusesNumbersThatJuceCannotReadSafely)
{
    const struct { const char* text; bool accepted; } cases[] = {
        { "[9223372036854775807]", true },
        { "[-9223372036854775807]", true },
        { "[0000000000000000000000000001]", true },
        { "[9223372036854775808]", false },
        { "[-9223372036854775808]", false },
        { "[12345678901234567890.5]", false },
        { "[1.12345678901234567890123]", true },
        { "[1e999999999]", true },
        { "[1e+999999999]", true },
        { "[1E-999999999]", true },
        { "[1e9999999999]", false },
        { "[1e-9999999999]", false },
        { "[- 5]", true },
        { "[-x]", false },
        { "[-]", false },
        { "[\"-x 99999999999999999999\"]", true },
        { "{\"a\":-\n1e5}", true },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        EXPECT_EQ (parse (c.text, error).has_value(), c.accepted) << c.text;
        EXPECT_EQ (error.isEmpty(), c.accepted) << c.text << ": " << error;
    }

    juce::String error;
    EXPECT_FALSE (parse ("{\"a\":1", error));
    EXPECT_TRUE (error.contains ("error")) << "JUCE's own message: " << error;
    EXPECT_FALSE (parse ("  ", error));
    EXPECT_EQ (error, "the text is empty");
}

TEST (JsonTextFromBytes, WellFormedWhateverTheBytes)
{
    const std::string cases[] = { "plain", "caf\xc3\xa9", "cut \xe2\x82", "\xf0", "\xff\xfe", "a\0b" };
    for (const auto& bytes : cases)
    {
        // An exact-size heap copy, so that the sanitizer sees a read past the end.
        std::unique_ptr<char[]> copy (new char[bytes.size()]);
        std::memcpy (copy.get(), bytes.data(), bytes.size());
        const auto text = textFromBytes (copy.get(), bytes.size());
        EXPECT_EQ (text.getNumBytesAsUTF8(), std::strlen (text.toRawUTF8())) << "measured as stored: " << bytes;
        EXPECT_EQ (juce::String (text.getCharPointer()), text) << "a copy measures the text as it is";
    }
    EXPECT_EQ (textFromBytes ("caf\xc3\xa9", 5), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9")));
    EXPECT_EQ (textFromBytes ("a\0b", 3), "a");
    EXPECT_EQ (textFromBytes (nullptr, 4), "");
}

TEST (JsonToArray, WidensWithoutRounding)
{
    const auto array = toArray ({ 0.1f, -3.0f });
    ASSERT_EQ (array.size(), 2);
    EXPECT_EQ (static_cast<double> (array[0]), static_cast<double> (0.1f));
    EXPECT_NE (static_cast<double> (array[0]), 0.1);
    EXPECT_TRUE (array[0].isDouble());
    EXPECT_EQ (static_cast<double> (array[1]), -3.0);
    EXPECT_TRUE (toArray ({}).isEmpty());
}

TEST (JsonReader, CollectsEveryFaultWithItsContext)
{
    const auto array = object ("[1]");
    Reader onArray (array, "propose_plan");
    EXPECT_FALSE (onArray.requiredString ("intent").has_value());
    EXPECT_EQ (onArray.errors.joinIntoString ("|"),
               "propose_plan: expected an object|propose_plan: 'intent' must be a string");

    const auto value = object (R"({"empty":"","n":7,"big":12345678901,"f":1.5,"t":"7","b":true,"nul":null,"list":[1],"five":5})");
    Reader r (value, "moves[2]");

    EXPECT_EQ (r.requiredString ("empty"), juce::String());
    EXPECT_EQ (r.requiredNumber ("n"), 7.0);
    EXPECT_EQ (r.requiredNumber ("big"), 12345678901.0);
    EXPECT_EQ (r.requiredNumber ("f"), 1.5);
    ASSERT_NE (r.requiredArray ("list"), nullptr);
    EXPECT_EQ (r.requiredArray ("list")->size(), 1);
    EXPECT_EQ (r.requiredArray ("list"), value["list"].getArray());

    const auto nullable = r.nullableString ("nul");
    ASSERT_TRUE (nullable.has_value());
    EXPECT_FALSE (nullable->has_value());
    const auto absent = r.nullableString ("missing");
    ASSERT_TRUE (absent.has_value());
    EXPECT_FALSE (absent->has_value());
    EXPECT_EQ (r.nullableString ("empty"), std::optional<juce::String> (juce::String()));
    EXPECT_TRUE (r.errors.isEmpty()) << r.errors.joinIntoString ("\n");

    EXPECT_EQ (r.requiredNumber ("t"), 0.0);
    EXPECT_EQ (r.requiredNumber ("b"), 0.0);
    EXPECT_EQ (r.requiredNumber ("missing"), 0.0);
    EXPECT_FALSE (r.requiredString ("n").has_value());
    EXPECT_FALSE (r.requiredString ("nul").has_value());
    EXPECT_EQ (r.requiredArray ("five"), nullptr);
    EXPECT_FALSE (r.nullableString ("five").has_value());
    r.fail ("'mode' must be one of a, b");

    const juce::StringArray expected {
        "moves[2]: 't' must be a finite number",
        "moves[2]: 'b' must be a finite number",
        "moves[2]: 'missing' must be a finite number",
        "moves[2]: 'n' must be a string",
        "moves[2]: 'nul' must be a string",
        "moves[2]: 'five' must be an array",
        "moves[2]: 'five' must be a string or null",
        "moves[2]: 'mode' must be one of a, b",
    };
    EXPECT_EQ (r.errors, expected);
}

TEST (JsonReader, RefusesNonFiniteNumbers)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("inf", std::numeric_limits<double>::infinity());
    o->setProperty ("nan", std::numeric_limits<double>::quiet_NaN());
    const juce::var value (o);
    Reader r (value, "ctx");
    EXPECT_EQ (r.requiredNumber ("inf"), 0.0);
    EXPECT_EQ (r.requiredNumber ("nan"), 0.0);
    EXPECT_EQ (r.errors.size(), 2);
    EXPECT_EQ (r.errors[0], "ctx: 'inf' must be a finite number");
}

} // namespace mxo::json
