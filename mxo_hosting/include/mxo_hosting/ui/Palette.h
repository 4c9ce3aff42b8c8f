/*
 * Defines the interface colours as named constants, so that changing one value here changes it
 * wherever the name is used, such as the background of a hosted plug-in's editor window.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

/** The interface colours of every Fenlo editor, fully opaque. Constants: readable from any thread. */
namespace mxo::palette
{

// Values are written 0xAARRGGBB: the leading FF is the alpha byte, and edge has red 0x10, green
// 0x11 and blue 0x13.
inline const juce::Colour edge { 0xFF101113 };
inline const juce::Colour background { 0xFF17181A };
inline const juce::Colour panel { 0xFF202124 };
inline const juce::Colour raised { 0xFF2A2B2F };
inline const juce::Colour raised2 { 0xFF34353A };
inline const juce::Colour line { 0xFF3A3B40 };
inline const juce::Colour line2 { 0xFF4C4D52 };
inline const juce::Colour grid { 0xFF2C2D31 };
inline const juce::Colour gridMinor { 0xFF232427 };
inline const juce::Colour text { 0xFFF1F0EA };
inline const juce::Colour dim { 0xFFA9AAA6 };
inline const juce::Colour faint { 0xFF9A9B96 };
inline const juce::Colour accent { 0xFFFFE53B };
inline const juce::Colour accentHigh { 0xFFFFF07A };
inline const juce::Colour accentLow { 0xFFE6CB1F };
inline const juce::Colour yours { 0xFFFF6EB4 };
// The same value as dim, but a constant of its own: changing one leaves the other alone.
inline const juce::Colour spectrum { 0xFFA9AAA6 };
inline const juce::Colour good { 0xFF5FD08F };
inline const juce::Colour warn { 0xFFFFB84D };
inline const juce::Colour bad { 0xFFFF7B6E };
inline const juce::Colour ink { 0xFF141414 };

} // namespace mxo::palette
