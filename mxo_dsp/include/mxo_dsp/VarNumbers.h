#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>

#if JUCE_MAC
 #include <xlocale.h>
#endif

namespace mxo::detail
{

/** Narrows a double read from JSON to a float. A plain cast (what juce::var does) is undefined
    for doubles beyond the float range; those become the infinity that IEEE rounding gives. */
inline float toFloat (double value) noexcept
{
    constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float> (value);
}

/** Truncates toward zero within the int32 range; NaN gives 0. A plain cast is undefined
    outside the range. */
inline std::int32_t toInt32 (double value) noexcept
{
    if (std::isnan (value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t> (value);
}

/** The leading integer of a text as juce::String::getIntValue reads it (blanks, an optional
    minus, digits), saturating at the int32 range: JUCE's own reader negates INT_MIN. */
inline std::int32_t leadingInt32 (const juce::String& text) noexcept
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (negative)
        ++p;

    std::int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = std::min<std::int64_t> (magnitude * 10 + (*p - '0'), std::int64_t { 1 } << 32);

    return toInt32 (static_cast<double> (negative ? -magnitude : magnitude));
}

/** The leading number of a text, read with the C library in the "C" locale. JUCE's own reader
    overflows an int while reading a long exponent such as "1e99999999999". */
inline double leadingDouble (const juce::String& text) noexcept
{
    static const auto locale = newlocale (LC_ALL_MASK, "C", nullptr);
    return strtod_l (text.toRawUTF8(), nullptr, locale);
}

/** juce::var's number conversion, safe for any value from outside: numbers, booleans and void
    convert as JUCE converts them, texts through leadingDouble. */
inline double toDouble (const juce::var& value) noexcept
{
    return value.isString() ? leadingDouble (value.toString()) : static_cast<double> (value);
}

/** juce::var's integer conversion, safe for any value from outside: numbers truncate toward
    zero within the int32 range (JUCE's cast of a large double is undefined, its cast of a
    64-bit value wraps), texts read their leading integer. */
inline std::int32_t toInt32 (const juce::var& value) noexcept
{
    if (value.isString())
        return leadingInt32 (value.toString());
    if (value.isInt64())
        return static_cast<std::int32_t> (juce::jlimit<juce::int64> (std::numeric_limits<std::int32_t>::min(),
                                                                       std::numeric_limits<std::int32_t>::max(),
                                                                       static_cast<juce::int64> (value)));
    if (value.isDouble())
        return toInt32 (static_cast<double> (value));
    return static_cast<int> (value);
}

/** A 64-bit integer from any value from outside: numbers truncate toward zero and saturate at
    +-2^62 (texts read as numbers), so no conversion is undefined and nothing wraps. */
inline std::int64_t toInt64 (const juce::var& value) noexcept
{
    constexpr auto limit = (double) (1LL << 62);
    if (value.isInt64() || value.isInt())
        return juce::jlimit<juce::int64> (-(1LL << 62), 1LL << 62, static_cast<juce::int64> (value));

    const auto d = toDouble (value);
    if (! (d == d))
        return 0;
    return static_cast<std::int64_t> (juce::jlimit (-limit, limit, d));
}

/** juce::var's boolean conversion, safe for any value from outside: a text is true when its
    leading integer is not zero or when it reads "true" in any case. */
inline bool toBool (const juce::var& value) noexcept
{
    if (value.isString())
        return leadingInt32 (value.toString()) != 0 || value.toString().trim().equalsIgnoreCase ("true");
    return static_cast<bool> (value);
}

/** True for a JSON object. var::isObject() is true for arrays as well. */
inline bool isJsonObject (const juce::var& value) noexcept
{
    return value.getDynamicObject() != nullptr;
}

/** True when the object holds the key, whatever its value (null included). */
inline bool hasMember (const juce::var& object, const juce::Identifier& key)
{
    const auto* dynamic = object.getDynamicObject();
    return dynamic != nullptr && dynamic->hasProperty (key);
}

/** The member converted by toDouble and narrowed, or the fallback when it is absent. */
inline float floatOr (const juce::var& object, const juce::Identifier& key, float fallback)
{
    return hasMember (object, key) ? toFloat (toDouble (object[key])) : fallback;
}

/** The member converted by toInt32, or the fallback when it is absent. */
inline std::int32_t int32Or (const juce::var& object, const juce::Identifier& key, std::int32_t fallback)
{
    return hasMember (object, key) ? toInt32 (object[key]) : fallback;
}

/** The member converted by toBool, or the fallback when it is absent. */
inline bool boolOr (const juce::var& object, const juce::Identifier& key, bool fallback)
{
    return hasMember (object, key) ? toBool (object[key]) : fallback;
}

} // namespace mxo::detail
