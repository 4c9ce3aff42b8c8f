#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

/** A reader of JSON5 texts, the format of VST3 module information files: comments, trailing
    commas, bare or single-quoted keys, single-quoted strings, hexadecimal numbers, Infinity and
    NaN. The texts come from outside: any bytes give a value or nullopt, never more work than the
    text's length and never a nesting deeper than maxDepth. */
namespace mxo::json5
{

/** Objects and arrays nested deeper than this are refused (the top level counts as 1). */
inline constexpr int maxDepth = 64;

/** The value of a whole JSON5 text (objects as juce::DynamicObject, arrays as juce::Array,
    integers as int or int64 when they fit, other numbers as double). nullopt when the text is
    not valid UTF-8, not JSON5, has anything but whitespace and comments after the value, nests
    too deep, holds more than the reader takes (256 members in one object, 4096 different
    member names in all), or holds a NUL character (which a juce::String cannot hold). */
std::optional<juce::var> parse (std::string_view text);

} // namespace mxo::json5
