#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace mxo::json
{

/** Texts nested deeper than this are refused before JUCE's recursive parser sees them: a line of
    brackets from a peer would otherwise exhaust the stack. Every real document is far shallower. */
inline constexpr int maxNestingDepth = 128;

/** Bytes from outside as UTF-8 text, ending at the first zero byte. Malformed sequences are
    decoded as JUCE decodes them and written back well-formed: JUCE copies a text it was given
    as bytes without checking, and later misjudges the length of a malformed one. */
juce::String textFromBytes (const void* data, size_t numBytes);

/** The parsed value when the text is a JSON object or array, else nothing. Texts that JUCE's
    reader cannot take safely are refused as well: nesting beyond the limit, and numbers whose
    reading would overflow its integers (a whole part beyond 64 bits, an exponent of more than
    9 digits). */
std::optional<juce::var> parse (const juce::String& text);

/** As parse, and on failure `error` holds the reason: JUCE's reader's message, or ours for
    the texts refused before it. */
std::optional<juce::var> parse (const juce::String& text, juce::String& error);

/** The value of a JSON number (an integer or a floating-point number, not a boolean) that is
    finite; nothing for anything else. */
std::optional<double> finiteNumber (const juce::var& value);

/** One double per float, each the float widened without rounding. */
juce::Array<juce::var> toArray (const std::vector<float>& values);

/** Checked reads of one JSON object that collect every fault instead of stopping at the first.
    Each fault reads context + ": " + message. Lives on the caller's stack for one read. */
class Reader
{
public:
    /** Records "expected an object" at once when the value is not an object. */
    Reader (const juce::var& valueToRead, juce::String contextText);

    /** Records a fault of the caller's own; reading goes on. */
    void fail (const juce::String& message);

    /** The member's text; an absent member, null, a number or a boolean fail. */
    std::optional<juce::String> requiredString (const juce::Identifier& key);

    /** Engaged-empty for an absent member or null, engaged text for a text, nothing (and a fault)
        for any other kind. */
    std::optional<std::optional<juce::String>> nullableString (const juce::Identifier& key);

    /** The member's array inside `value`, or nullptr (and a fault). */
    const juce::Array<juce::var>* requiredArray (const juce::Identifier& key);

    /** The member's value when it is a finite JSON number, else 0 (and a fault). */
    double requiredNumber (const juce::Identifier& key);

    const juce::var& value; // not owned: the caller keeps it alive
    juce::String context;
    juce::StringArray errors;
};

} // namespace mxo::json
