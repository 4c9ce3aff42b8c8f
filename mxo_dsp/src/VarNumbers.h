#pragma once

#include <juce_core/juce_core.h>

#include <limits>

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

/** The member converted by juce::var's number conversion, or the fallback when it is absent. */
inline float floatOr (const juce::var& object, const juce::Identifier& key, float fallback)
{
    return hasMember (object, key) ? toFloat (static_cast<double> (object[key])) : fallback;
}

} // namespace mxo::detail
