/*
 * Checks and reads JSON that may be malformed. parse refuses text nested too deeply and lets
 * through only an array or object, from which a Reader then takes typed members; toArray goes the
 * other way, from floats to a var array. A failed read adds a line to errors and returns an empty
 * or zero value, so a caller can read on and gather several errors in one pass.
 */
#include <mxo_core/Json.h>

#include <cmath>

namespace mxo::json
{
namespace
{
    // Depth of brackets outside strings; stops counting once past the limit.
    bool nestsWithinLimit (const juce::String& text) noexcept
    {
        int depth = 0;
        bool inString = false;
        bool escaped = false;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (inString)
            {
                // The character after a backslash is skipped whatever it is, so an escaped quote
                // does not end the string.
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;
            }
            else if (c == '"')
                inString = true;
            else if (c == '[' || c == '{')
            {
                // Exactly maxNestingDepth levels pass, one more fails. Brackets inside strings do
                // not count: {"a":"[["} reaches depth 1.
                if (++depth > maxNestingDepth)
                    return false;
            }
            else if (c == ']' || c == '}')
                --depth;
        }

        return true;
    }
} // namespace

std::optional<juce::var> parse (const juce::String& text)
{
    // Has to come before the parse, because JUCE's parser recurses for each level and deep text
    // could exhaust the stack.
    if (! nestsWithinLimit (text))
        return std::nullopt;

    // JUCE's reader reports success with a void value for empty or blank text.
    juce::var result;
    if (juce::JSON::parse (text, result).failed() || ! (result.isArray() || result.getDynamicObject() != nullptr))
        return std::nullopt;

    return result;
}

juce::Array<juce::var> toArray (const std::vector<float>& values)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated ((int) values.size());
    // Widening to double is exact, so 0.1f is stored as about 0.100000001490116.
    for (const auto v : values)
        array.add (static_cast<double> (v));
    return array;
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

// The outer optional is empty on an error, the inner one when the member is null or absent.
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

// Points into the array that the value holds, not to a copy, so it must not outlive that array; an
// empty array passes.
const juce::Array<juce::var>* Reader::requiredArray (const juce::Identifier& key)
{
    if (const auto* array = value[key].getArray())
        return array;

    fail ("'" + key.toString() + "' must be an array");
    return nullptr;
}

double Reader::requiredNumber (const juce::Identifier& key)
{
    const auto& member = value[key];
    // Booleans and numeric strings are refused rather than converted. Integers beyond 2^53 are
    // rounded: 9007199254740993 reads as 9007199254740992.
    if (member.isInt() || member.isInt64() || member.isDouble())
        if (const auto number = static_cast<double> (member); std::isfinite (number))
            return number;

    fail ("'" + key.toString() + "' must be a finite number");
    // The same as a genuine 0, so only errors tells the two apart.
    return 0.0;
}

} // namespace mxo::json
