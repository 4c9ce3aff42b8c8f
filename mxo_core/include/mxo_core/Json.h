#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace mxo::json
{

/** Texts nested deeper than this are refused before JUCE's recursive parser sees them: a line of
    brackets from a peer would otherwise exhaust the stack. Every real document is far shallower. */
inline constexpr int maxNestingDepth = 128;

/** The parsed value when the text is a JSON object or array, else nothing. */
std::optional<juce::var> parse (const juce::String& text);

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
