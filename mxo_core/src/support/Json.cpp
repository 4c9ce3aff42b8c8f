#include <mxo_core/support/Json.h>

#include <cmath>
#include <cstring>

namespace mxo::json
{
namespace
{
    bool isDigit (juce::juce_wchar c) noexcept
    {
        return c >= '0' && c <= '9';
    }

    // Whether a run of digits, leading zeros aside, stays within a limit given as digits.
    bool withinDigits (juce::String::CharPointerType run, juce::String::CharPointerType end, const char* limit) noexcept
    {
        while (run != end && *run == '0')
            ++run;

        const auto length = (int) (end.getAddress() - run.getAddress());
        const auto limitLength = (int) std::strlen (limit);
        if (length != limitLength)
            return length < limitLength;

        for (; run != end; ++run, ++limit)
            if (*run != (juce::juce_wchar) *limit)
                return *run < (juce::juce_wchar) *limit;

        return true;
    }

    // What JUCE's recursive parser must not be given, found in one pass outside strings: brackets
    // nested beyond the limit (they would exhaust the stack), and numbers whose reading overflows
    // JUCE's integers (a whole part beyond 64 bits, an exponent beyond 9 digits, a minus sign
    // that no digit follows). Strings in either quote, as JUCE reads them, are skipped.
    juce::String faultFor (const juce::String& text)
    {
        constexpr const char* largestWholePart = "9223372036854775807";
        constexpr const char* largestExponent = "999999999";

        int depth = 0;
        juce::juce_wchar quote = 0;
        bool escaped = false;
        juce::juce_wchar previous = 0, beforePrevious = 0;

        // getAndAdvance rather than ++: it stops at the terminator even inside a malformed sequence.
        for (auto p = text.getCharPointer();;)
        {
            const auto here = p;
            const auto c = p.getAndAdvance();
            if (c == 0)
                break;

            if (quote != 0)
            {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '[' || c == '{')
            {
                if (++depth > maxNestingDepth)
                    return "nested deeper than " + juce::String (maxNestingDepth) + " levels";
            }
            else if (c == ']' || c == '}')
                --depth;
            else if (isDigit (c))
            {
                const bool exponent = previous == 'e' || previous == 'E'
                                      || ((previous == '+' || previous == '-') && (beforePrevious == 'e' || beforePrevious == 'E'));
                const auto run = here;
                while (isDigit (*p))
                    ++p;

                if (previous != '.' && ! withinDigits (run, p, exponent ? largestExponent : largestWholePart))
                    return "a number is out of range";

                beforePrevious = previous;
                previous = '0';
                continue;
            }
            else if (c == '-' && previous != 'e' && previous != 'E')
            {
                auto next = p;
                auto following = next.getAndAdvance();
                while (juce::CharacterFunctions::isWhitespace (following))
                    following = next.getAndAdvance();
                if (! isDigit (following))
                    return "a minus sign without a number";
            }

            beforePrevious = previous;
            previous = c;
        }

        return {};
    }
} // namespace

juce::String textFromBytes (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return {};

    juce::HeapBlock<char> terminated (numBytes + 1);
    std::memcpy (terminated.get(), data, numBytes);
    terminated[numBytes] = 0;

    // This constructor decodes each character and writes it back; the plain one copies the
    // bytes, and a later copy that measures the text by its characters overruns its buffer.
    return juce::String (juce::CharPointer_UTF8 (terminated.get()), numBytes);
}

std::optional<juce::var> parse (const juce::String& text)
{
    juce::String ignored;
    return parse (text, ignored);
}

std::optional<juce::var> parse (const juce::String& text, juce::String& error)
{
    if (error = faultFor (text); error.isNotEmpty())
        return std::nullopt;

    // JUCE's reader reports success with a void value for empty or blank text.
    juce::var result;
    if (const auto parsed = juce::JSON::parse (text, result); parsed.failed())
    {
        error = parsed.getErrorMessage();
        return std::nullopt;
    }
    if (! (result.isArray() || result.getDynamicObject() != nullptr))
    {
        error = "the text is empty";
        return std::nullopt;
    }

    return result;
}

juce::Array<juce::var> toArray (const std::vector<float>& values)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated ((int) values.size());
    for (const auto v : values)
        array.add (static_cast<double> (v));
    return array;
}

std::optional<double> finiteNumber (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isDouble())
        if (const auto number = static_cast<double> (value); std::isfinite (number))
            return number;
    return std::nullopt;
}

Reader::Reader (const juce::var& valueToRead, juce::String contextText)
    : value (valueToRead), context (std::move (contextText))
{
    // var::isObject() is also true for arrays; an object is what holds a DynamicObject.
    if (value.getDynamicObject() == nullptr)
        fail ("expected an object");
}

void Reader::fail (const juce::String& message)
{
    errors.add (context + ": " + message);
}

std::optional<juce::String> Reader::requiredString (const juce::Identifier& key)
{
    const auto& member = value[key];
    if (member.isString())
        return member.toString();

    fail ("'" + key.toString() + "' must be a string");
    return std::nullopt;
}

std::optional<std::optional<juce::String>> Reader::nullableString (const juce::Identifier& key)
{
    const auto& member = value[key];
    if (member.isVoid() || member.isUndefined())
        return std::optional<juce::String> {};
    if (member.isString())
        return std::optional<juce::String> { member.toString() };

    fail ("'" + key.toString() + "' must be a string or null");
    return std::nullopt;
}

const juce::Array<juce::var>* Reader::requiredArray (const juce::Identifier& key)
{
    if (const auto* array = value[key].getArray())
        return array;

    fail ("'" + key.toString() + "' must be an array");
    return nullptr;
}

double Reader::requiredNumber (const juce::Identifier& key)
{
    if (const auto number = finiteNumber (value[key]))
        return *number;

    fail ("'" + key.toString() + "' must be a finite number");
    return 0.0;
}

} // namespace mxo::json
