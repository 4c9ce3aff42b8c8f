#pragma once

#include <mxo_core/protocol/PluginReports.h>

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace mxo
{

/** A number read from a hosted plug-in's display text. The readings of ParameterInfo
    (readDisplay, numericCurve, displayFor) build on it and are defined with it. */
struct DisplayValue
{
    double value = 0.0; // in seconds or hertz where the unit says so
    juce::String unit;  // "s", "Hz", empty, or the unit as written

    /** The number and unit at the start of a display text; nothing when the text does not start
        with a finite number or names a ratio, range or fraction (4:1, 3-5, 1/4). Numbers are read
        with a '.' whatever the process's locale. */
    static std::optional<DisplayValue> parse (const juce::String& text);

    bool operator== (const DisplayValue&) const = default;
};

/** The unit a parameter's display shows: that of its first sample text that reads with a unit,
    else the parameter's own. */
juce::String displayUnitOf (const ParameterInfo& parameter);

namespace detail
{
    /** Whether a curve of ParameterInfo::numericCurve is read geometrically rather than linearly:
        both ends above 0, at least 3 points, and the middle point strictly nearer the geometric
        estimate than the linear one. Showing a position and setting by value share this choice. */
    bool isGeometricCurve (const std::vector<ParameterInfo::Point>& curve);
} // namespace detail

} // namespace mxo
