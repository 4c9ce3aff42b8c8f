#pragma once

#include <juce_core/juce_core.h>

namespace vortaUi
{

/** The page's form of a text it may lack: null when empty, else the text. */
inline juce::var textOrNull (const juce::String& text)
{
    return text.isEmpty() ? juce::var() : juce::var (text);
}

} // namespace vortaUi
